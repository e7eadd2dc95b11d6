// Small adapters the agent hands to routines of the shared core and of other subsystems,
// so that the same routine can run in the three programs or without the agent's state;
// and a few helpers those subsystems share.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent/services/services.h"
#include "base/clock.h"
#include "core/logging/admission/admission.h"

namespace managed_telemetry {

// Files larger than this are not read (configuration files are far smaller).
inline constexpr std::uint64_t kMaxTextFileBytes = 16 * 1024 * 1024;

// The file's whole content, or none when it cannot be read, is not valid UTF-8 or is
// larger than kMaxTextFileBytes (the error is dropped).
std::optional<std::string> read_text_file(const std::filesystem::path& path);

// Passes its argument to inventory::tool_install_locations and hands the answer back.
std::function<std::uint8_t(std::uint8_t)> install_locations_callback(services::Inventory& inventory);

// How the elevated helper ended.
struct ElevatedHelperOutcome {
  enum class Kind { exited, no_exit_code, failed, not_started };
  Kind kind = Kind::not_started;
  std::int32_t code = 0;  // the exit code (exited) or the system error of the start (failed)
};

// "Exited(<code>)", "NoExitCode", "Failed(<code>)" or "NotStarted"; used in the line
// "managed telemetry: UAC helper " followed by this text.
std::string elevated_helper_outcome_text(const ElevatedHelperOutcome& outcome);

}  // namespace managed_telemetry

namespace inventory {

// Classifies a server name by two name lists: 0 in the first, 1 in the second (and not
// the first), 2 in neither; exact, case-sensitive.
class NameListClassifier {
 public:
  NameListClassifier(std::vector<std::string> first, std::vector<std::string> second)
      : first_(std::move(first)), second_(std::move(second)) {}
  int operator()(std::string_view name) const;
  // The consuming form: answers once and releases both lists.
  int classify_once(std::string_view name) &&;

 private:
  std::vector<std::string> first_;
  std::vector<std::string> second_;
};

// Always 2 (unknown): the classifier where no lists exist.
int constant_unknown(std::string_view name);

struct NamePair {
  std::optional<std::string> first;
  std::optional<std::string> second;
};
// A record of two absent texts.
NamePair empty_pair();

}  // namespace inventory

namespace rdl {

// The event sender's access token: session::access_token, or none.
std::function<std::optional<std::string>()> access_token_callback(services::Session& session);

// The event sender's two admission questions over a copy of a policy snapshot: `policy`
// answers rdl::policy::allows_event_type under it, `floor` rdl::policy::floor_allows_event_type.
struct EventAdmissionCallbacks {
  std::function<bool(std::string_view event_type)> policy;
  std::function<bool(std::string_view event_type)> floor;
};
EventAdmissionCallbacks event_admission_callbacks(std::uint8_t level, policy::CategorySet blocked_categories);

}  // namespace rdl

namespace transcripts {

// Whole Unix seconds, rounded down; 0 when the clock reads before 1970.
std::int64_t unix_now_secs(const base::Clock& clock = base::system_clock());

}  // namespace transcripts

namespace usage {

// True when the parent folder's name is exactly "chats" and the file name (valid UTF-8)
// is at least 8 bytes long and begins with "session-".
bool is_gemini_session_file(const std::filesystem::path& path);

}  // namespace usage

namespace device_sync {

// The four key texts of a usage record.
using RecordKey = std::array<std::string_view, 4>;

// True when `list` holds an entry whose four key texts equal, each to each and byte for
// byte, the four texts of `key`.
bool contains_record(std::span<const std::array<std::string, 4>> list, const RecordKey& key);

}  // namespace device_sync
