// The token lifecycle: the background thread that keeps the device's access token valid
// and its policy current. Every 60 s it either rotates the token pair (when the access
// token expires within 120 s) or polls the control plane for the device's status; each
// accepted answer goes to the policy fan-out. It un-enrolls the device when the control
// plane refuses the refresh token (HTTP 401) or reports the device revoked, and then ends.
//
// A rotated pair that could not be stored is held and written again before anything else
// (every 60 s, and once more at exit), so a store failure never loses the pair.
//
// A refresh that got no answer (a time-out, a refused connection) may still be processed
// by the control plane later, rotating the token then; the rotated-away token is honoured
// only for 45 s after that (the server's replay grace window). So while the last attempt
// ended without an answer, the next one starts at most 30 s after it began, instead of the
// 60 s that follow an answered failure: however late a stalled control plane processes a
// refresh, a retry presenting the same token reaches it inside the grace window, gets the
// rotated pair and the device stays enrolled.
//
// Every clock reading, sleep and neighbour goes through `LifecycleServices` and
// `LifecycleEnv`, so tests run the 60 s rhythm on a fake clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/account/policy/policy.h"
#include "base/clock.h"
#include "base/result.h"
#include "core/device_key/device_key.h"
#include "core/http/http_client.h"

namespace token {

inline constexpr std::int64_t kPeriodMs = 60'000;
inline constexpr std::int64_t kRefreshMarginSecs = 120;
// The longest time from the start of an unanswered refresh to the start of the next.
inline constexpr std::int64_t kUnansweredRetryMs = 30'000;
inline constexpr long kRefreshTimeoutSecs = 20;
inline constexpr long kStatusTimeoutSecs = 30;

// The proof of one refresh request, made with the device key.
using RefreshProof = device_key::RefreshProof;

enum class UnenrollTrigger : std::uint8_t { refresh_401 = 0, status_revoked = 1 };

// What the lifecycle uses of its neighbours.
class LifecycleServices {
 public:
  virtual ~LifecycleServices() = default;
  // session::refresh_token, access_token, device_id, presence_protected
  virtual std::optional<std::string> refresh_token() = 0;
  virtual std::optional<std::string> access_token() = 0;
  virtual std::optional<std::string> device_id() = 0;
  virtual bool presence_protected() = 0;
  // session::store_rotated_pair: true when the pair was persisted.
  virtual bool store_rotated_pair(const std::string& refresh_token, const std::string& access_token) = 0;
  // device_key::sign_refresh_proof
  virtual std::optional<RefreshProof> sign_refresh_proof(bool presence_protected,
                                                         const std::optional<std::string>& device_id,
                                                         const std::string& refresh_token,
                                                         std::optional<std::uint64_t> signed_at) = 0;
  // power::current_phase (0 awake, 1 sleep-announced, 2 dark-wake, 3 quitting),
  // power::mark_refresh_in_flight, power::refresh_finished
  virtual int power_phase() = 0;
  virtual void mark_refresh_in_flight() = 0;
  virtual void refresh_finished() = 0;
  // rdl::set_clock_offset
  virtual void set_clock_offset(std::int64_t server_time_ms) = 0;
  // token::log_unenroll_trigger: the un-enrolment message, with the secrets kept out.
  virtual std::string unenroll_message(UnenrollTrigger trigger, const std::optional<std::string>& server_error,
                                       std::optional<std::uint64_t> secs_since_failed_refresh,
                                       const std::vector<std::string>& secrets) = 0;
  // The owners of the policy parts (fan-out and un-enrolment).
  virtual PolicySinks& policy() = 0;
};

// A client for one control-plane call: the client and its whole-request time-out.
struct CallClient {
  http::Client* client = nullptr;
  long timeout_ms = 0;
};

// token::new_http_client: the process's HTTP client (TLS always verified, redirects never
// followed, proxies from the environment) with an overall time-out of `timeout_secs`.
base::Result<CallClient> new_http_client(long timeout_secs);

struct LifecycleEnv {
  base::Clock& clock;
  base::Sleeper& sleeper;
  base::StopSignal* stop = nullptr;  // ends every sleep early; the thread then returns
  // Builds the client of one call (defaults to new_http_client).
  std::function<base::Result<CallClient>(long timeout_secs)> make_client;
  // The process id in the start line.
  long pid = 0;
};

// A rotated pair that was received but could not be persisted, shared by the thread and
// the exit handling. All members take the cell's mutex.
class PendingPairCell {
 public:
  void hold(std::string refresh_token, std::string access_token);
  bool holding() const;
  // Hands a copy of the held pair to `store`; drops it when that succeeds. True when no
  // pair is held afterwards.
  bool try_persist(const std::function<bool(const std::string&, const std::string&)>& store);

 private:
  mutable std::mutex mu_;
  std::optional<std::pair<std::string, std::string>> pair_;
};

// The Date header's time in Unix seconds when its bytes are all visible ASCII or tab and
// it reads as an HTTP date (IMF-fixdate, RFC 850 or asctime form) at or after 1970.
std::optional<std::int64_t> parse_http_date(std::string_view value);

// The endpoint: the functions URL without its trailing "/" characters, then
// "/desktop-enrollment".
std::string enrollment_endpoint(std::string_view functions_url);

// "refresh status 503 Service Unavailable" / "status 401 Unauthorized"; "<unknown status
// code>" stands in for a code without a reason phrase.
std::string status_text(std::string_view prefix, long status);

// The thread body. Returns at once when the session holds no refresh token, after an
// un-enrolment, or when env.stop is requested; otherwise loops for the life of the process.
void run_lifecycle(const std::string& functions_url, LifecycleServices& services, const LifecycleEnv& env,
                   PendingPairCell& pending);

}  // namespace token
