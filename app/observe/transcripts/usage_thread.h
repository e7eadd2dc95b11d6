// The transcripts usage thread: once a minute, while the server's event flags enable
// transcript collection, the collection level reaches "usage" and the device is enrolled,
// one usage pass reads what is new in the AI tools' session logs (the usage collector of
// core/usage/collector.h with the Gemini root, checkpoint "rdl-usage-checkpoint.json" in
// the state folder), lets the emitter (emitter.h) send session, tool and model-request
// events, and reports every changed hourly bucket as one "ai.usage.hourly" event.
//
// While the policy admits none of the emitter's events (below level "activity") the logs
// are read without it: the collector then parses only the lines with a usage marker, and
// a first scan with much to read reads its files on a few threads.
//
// At level "activity" a line's usage goes out as a model-request event instead; a file's
// offset is saved in the checkpoint only once the queue's state on disk holds the events of
// the lines before it (or they were lost to the pipeline: refused, or dropped with a
// closed queue): until then the checkpoint keeps the file's state from before those lines
// (`HeldRead`), so that an agent killed in between reads them again after its restart and
// sends the events again under their keys. Reading goes on meanwhile.
//
// A bucket counts as reported only once the queue's state on disk holds its event (or the
// event was delivered): until then the checkpoint keeps it as changed, so an agent killed
// in between sends it again after its restart, under the same event id. Within the
// process, an event on its way (parked in the side buffer or queued in memory) is not sent
// again unless the bucket's totals changed or the pipeline lost it.
//
// `make_usage_service` is the real `services::Usage` of the program; its neighbours come
// in as `UsageDeps` so that tests can replace them.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent/services/services.h"
#include "app/observe/transcripts/emitter.h"
#include "app/observe/transcripts/seen_keys.h"
#include "core/rdl/mapping/operations.h"
#include "core/usage/collector.h"

namespace transcripts {

inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib::transcripts";
inline constexpr std::string_view kCheckpointName = "rdl-usage-checkpoint.json";
inline constexpr std::int64_t kPassPeriodMs = 60'000;
inline constexpr int kMaxScansPerPass = 40;
inline constexpr std::uint8_t kUsageRank = 3;

using DiscoverAccounts = std::function<Accounts(const std::filesystem::path& profile, std::string_view salt)>;

struct UsageDeps {
  std::function<std::optional<std::filesystem::path>()> profile_dir;  // the Profile known folder
  std::function<std::optional<std::filesystem::path>()> state_dir;    // app_identity::local_state_dir
  std::function<bool()> transcripts_enabled;                          // rdl::claude_transcripts_enabled
  // The collection level rank that usage reporting must reach: the lower of the policy's
  // (the account context's) and the legacy policy state's, which a refusal of the server
  // lowers alone.
  std::function<std::uint8_t()> level_rank;
  std::function<std::optional<std::string>()> device_id;  // session::device_id
  std::function<std::optional<std::string>(const std::filesystem::path& state_dir)> account_salt;
  // The accounts the AI tools are signed in with (account discovery over the profile
  // folder with the account salt); usage is recorded under their keys.
  DiscoverAccounts discover_accounts;
  std::function<bool()> hook_flag;  // rdl::source_enabled("hook.claude_code")
  EmitPorts ports;
  usage_collector::EnvLookup env = usage_collector::process_env;
  usage_collector::CollectorConfig config;
};

// The program's neighbours (see above) with the given account discovery (none: no
// accounts, so usage is recorded under "unknown").
UsageDeps default_deps(DiscoverAccounts discover = {});

// The last event of a bucket on its way: the totals it carried and its fate.
struct BucketInFlight {
  usage::UsageBucket sent;
  std::shared_ptr<rdl::EmitTrack> track;
};

// One read of a file whose model-request events are not all on disk yet: their tracks,
// and the file's state after the read (set once the scan that read it returned).
struct HeldRead {
  std::vector<std::shared_ptr<rdl::EmitTrack>> tracks;
  std::optional<usage::FileState> after;
  bool closed = false;
};

struct TranscriptsState {
  SeenKeys seen;
  std::optional<usage_collector::UsageCollector> collector;
  rdl::mapping::MappingState mapping;
  std::vector<ParkedRecord> parked;
  std::map<usage::BucketId, BucketInFlight> in_flight;
  std::map<std::string, std::deque<HeldRead>> held;  // by file key, oldest read first
};

std::unique_ptr<TranscriptsState> new_state();

// One usage pass with the time `now_ms` (milliseconds since the Unix epoch).
void collect_usage_pass(const UsageDeps& deps, const std::filesystem::path& profile,
                        const std::filesystem::path& checkpoint, const std::string& device_id, TranscriptsState& state,
                        const Accounts& accounts, std::int64_t now_ms, bool hook_flag);

// The thread body; returns when env.stop is requested.
void usage_thread_main(const UsageDeps& deps, const services::ThreadEnv& env);

class UsageService final : public services::Usage {
 public:
  // `deps` are made when the thread starts, so they read the services installed by then.
  explicit UsageService(std::function<UsageDeps()> deps) : deps_(std::move(deps)) {}
  void usage_thread_main(const services::ThreadEnv& env) override;

 private:
  std::function<UsageDeps()> deps_;
};

// The service of the program, with default_deps(discover).
std::shared_ptr<services::Usage> make_usage_service(DiscoverAccounts discover = {});

}  // namespace transcripts
