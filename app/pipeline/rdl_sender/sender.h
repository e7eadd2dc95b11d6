// The event sender: one background thread that delivers the producer's queue to the
// control plane's events endpoint.
//
// Every 30 s (an interruptible wait) a pass opens the producer if needed, admits the side
// buffer, ages the queue, queues the hourly heartbeat and then posts up to 200 gzip
// batches, applying each answer before the next; it ends by giving the queue file writer
// its chance to snapshot, also when there is no access token yet. The producer mutex is
// held for local work only and released for every HTTP request; a generation check keeps
// an answer from reaching a producer other than the one its batch came from.
//
// Clock jumps: expiry compares the wall clock with a projection from an anchor on the
// boot-time clock (CLOCK_BOOTTIME, which counts suspended time), so a wall clock set hours
// ahead does not expire events early.
//
// Failures are logged by the change, not per retry: one Warn line with the error when
// sends start failing (no answer, or an answer that backs off or holds the queue) and one
// Info line when a batch is accepted again.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/pipeline/gateway/gateway.h"
#include "app/pipeline/rdl/slot.h"
#include "base/clock.h"
#include "core/http/http_client.h"
#include "core/rdl/flush/flush.h"
#include "core/rdl/producer/gate_link.h"
#include "core/rdl/producer/health.h"

namespace rdl {

inline constexpr std::int64_t kSendPeriodMs = 30'000;
inline constexpr int kMaxAnswersPerPass = 200;
inline constexpr std::int64_t kHeartbeatIntervalMs = 3'600'000;
inline constexpr std::int64_t kClockJumpToleranceMs = 300'000;
inline constexpr std::string_view kEventsUrlVariable = "TARVIK_RDL_EVENTS_URL";

// The legacy policy state (hooks_ffi::policy_levels): byte 0 bit 0 "no enrollment policy
// applied yet", bytes 1 and 2 policy flags, byte 3 the mode (0 monitor, 1 warn, 2 strict,
// 3 off), byte 4 the level rank (0 to 4).
using PolicyLevels = std::array<std::uint8_t, 5>;
inline constexpr PolicyLevels kPolicyNotInitialised{1, 0, 0, 3, 0};
inline constexpr std::uint8_t kModeOff = 3;

using AccessTokenFn = std::function<std::optional<std::string>()>;
using Capabilities = std::vector<std::pair<SensorStatus, SensorKind>>;

// What the sender uses of the agent; every member may be left empty for its default.
struct SenderEnv {
  base::Clock* clock = nullptr;      // the system clock
  base::Sleeper* sleeper = nullptr;  // the real sleeper
  base::StopSignal* stop = nullptr;  // none: runs for the life of the process
  http::Client* client = nullptr;    // the libcurl client (no redirects, TLS verified)
  // rdl::access_token_callback (session::access_token); none: no token
  AccessTokenFn access_token;
  // hooks_ffi::policy_levels; none: not initialised
  std::function<PolicyLevels()> policy_levels;
  // A number drawn uniformly in [0, 1] for the back-off jitter; none: the system source.
  std::function<double()> random;
  // platform_caps::platform_capabilities; none: every sensor available but device posture
  // degraded.
  std::function<Capabilities()> capabilities;
  // rdl::overhead::sample_process_usage and take_report; none: the process-wide meter.
  std::function<void(std::int64_t now_ms, std::int64_t mono_ms)> sample_overhead;
  std::function<std::optional<OverheadReport>(std::int64_t now_ms)> take_overhead;
  // Reads an environment variable; none: the process environment.
  std::function<std::optional<std::string>(std::string_view name)> getenv;
  flush::BatchLimits limits;
};

// What one pass did (for tests and the developer probe).
struct PassReport {
  bool had_token = false;
  bool producer_open = false;
  bool heartbeat_queued = false;
  bool answer_discarded = false;  // the producer closed or reopened during a request
  std::vector<flush::FlushOutcome::Kind> outcomes;
  std::uint64_t sent = 0;  // accepted plus duplicates
};

// The platform capabilities while the platform layer reports none.
Capabilities default_capabilities();

// The events endpoint: TARVIK_RDL_EVENTS_URL when it names a loopback address (so that
// nothing in the environment can send the bearer token elsewhere; any other value is
// ignored with a Warn line), else the events route of the functions URL.
gateway::GatewayEndpoint resolve_events_endpoint(std::string_view functions_url, const SenderEnv& env);

// The sender's flush state in the slot (installed on first use; reset when the producer
// closes). The caller holds the producer mutex.
flush::FlushState& slot_flush_state(ProducerSlot& slot);

// Posts one batch with the token read at send time ("no access token" without one) and
// reads the answer: status, "retry-after" and the body as JSON (null when not JSON).
flush::BatchResponse post_batch(const gateway::GatewayEndpoint& endpoint, http::Client& client,
                                const AccessTokenFn& access_token, const flush::FlushBatch& batch,
                                const base::Clock& clock);

class EventSender {
 public:
  // Resolves the events endpoint of the functions URL (see resolve_events_endpoint).
  EventSender(std::string_view functions_url, SenderEnv env);
  // Sends to the given endpoint.
  EventSender(gateway::GatewayEndpoint endpoint, SenderEnv env);

  // One pass (without the sleep before it).
  PassReport run_pass();
  // Sleeps 30 s, runs a pass, and again, until the stop signal (if any) is raised.
  void run();

  const gateway::GatewayEndpoint& endpoint() const { return endpoint_; }

 private:
  explicit EventSender(SenderEnv env);
  void first_part(SlotLock& lock, PassReport& report);
  void send_batches(const std::string& token, PassReport& report);
  // Logs the change between failing and working sends that this outcome makes.
  void note_outcome(const flush::FlushOutcome& outcome, const flush::BatchResponse& response);

  SenderEnv env_;
  gateway::GatewayEndpoint endpoint_;
  std::uint64_t failed_in_a_row_ = 0;  // failed sends since the last accepted one
};

// The thread body: resolves the events route once and runs passes.
void run_sender(const std::string& functions_url, SenderEnv env = {});

// The error text of a send that failed: the transport error, or the answer's status as
// "status 503 Service Unavailable" (and for a 2xx, that it did not acknowledge the batch).
std::string send_failure_text(const flush::BatchResponse& response);

// Seconds divided by 3600, rounded toward negative infinity.
std::int64_t hour_index(std::int64_t secs);

}  // namespace rdl
