// The device sync thread: one per process, started by the enrolled workers. It waits in
// 2 s steps (a sync-now request ends the wait at the next step), resets the sync state
// when asked to, runs one cycle (cycle.h) and picks the next wait from its outcome: 540 s
// plus the Unix time modulo 121 after success, 60 s while no access token is accepted,
// and 60 s doubled per failure in a row from 120 s up to 3600 s.
//
// `with_device_sync` is the program's `services::Settings`: the given settings service with
// `run_device_sync` served here.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/account/device_sync/cycle.h"
#include "app/agent/services/services.h"
#include "core/http/http_client.h"

namespace device_sync {

inline constexpr std::int64_t kFirstWaitSecs = 90;
inline constexpr std::int64_t kWaitStepSecs = 2;
inline constexpr std::int64_t kUnauthorizedWaitSecs = 60;
inline constexpr std::int64_t kMaxBackoffSecs = 3600;
inline constexpr std::int64_t kStartRetrySecs = 60;
inline constexpr long kRequestTimeoutMs = 60'000;

// The two request flags of the command surface; the thread takes each with an exchange.
std::atomic<bool>& sync_now_requested();
std::atomic<bool>& reset_requested();

// The counts the thread keeps between cycles and the wait they give.
struct Backoff {
  std::uint32_t unauthorized = 0;
  std::uint32_t failed = 0;
};
struct NextWait {
  std::int64_t secs = 0;
  bool record_unauthorized = false;  // the streak reached 5
  bool warn_unauthorized = false;    // exactly the fifth
};
NextWait next_wait(Backoff& backoff, const CycleOutcome& outcome, std::int64_t now_secs);

struct ThreadDeps {
  std::function<std::optional<std::filesystem::path>()> profile_dir;  // the Profile known folder
  std::function<std::optional<std::filesystem::path>()> state_dir;    // app_identity::local_state_dir
  std::function<http::Client*()> http_client;                         // none: not available
  std::function<std::string()> os_version;                            // platform::os_version
  std::function<gateway::GatewayEndpoint(const std::string& functions_url, const base::Clock& clock)> resolve;
  // The cycle's neighbours; without `send` the thread posts through the endpoint and client.
  CyclePorts ports;
  SyncStateCell* cell = &process_state();
};

// The program's neighbours: the known folders, the process's HTTP client, the session, the
// legacy policy state, the event pipeline's transcript flag and the gateway, with the
// given gathering.
ThreadDeps default_thread_deps(Gatherers gatherers);

// The thread body; returns when env.stop is requested.
void run_thread(const std::string& functions_url, std::function<base::Json()> status_provider, const ThreadDeps& deps,
                const services::ThreadEnv& env);

// `inner` with run_device_sync served by run_thread over default_thread_deps(gatherers()).
// `gatherers` is asked when the thread starts, so it reads the builder installed by then.
std::shared_ptr<services::Settings> with_device_sync(std::shared_ptr<services::Settings> inner,
                                                     std::function<Gatherers()> gatherers = stand_in_gatherers);

}  // namespace device_sync
