#include "app/pipeline/rdl_sender/sender.h"

#include <malloc.h>

#include <cstdlib>
#include <exception>
#include <limits>

#include "app/pipeline/rdl/context.h"
#include "app/pipeline/rdl/emit.h"
#include "app/pipeline/rdl/queue_files.h"
#include "core/logging/admission/admission.h"
#include "core/logging/logging.h"
#include "core/rdl/flush/retry_after.h"
#include "core/rdl/events/overhead.h"
#include "core/rdl/ids.h"
#include "core/rdl/producer/limits.h"

namespace rdl {
namespace {

// Events delivered in one pass past which the heap is given back to the system.
constexpr std::uint64_t kTrimAfterSent = 1000;

// The sender's state kept in the slot; back to its initial values when the producer closes.
class FlushAttachment final : public SlotAttachment {
 public:
  void on_producer_closed() override { state.reset(); }
  flush::FlushState state;
};

double system_uniform() {
  std::array<std::uint8_t, 8> b{};
  ids::system_random(b);
  std::uint64_t v = 0;
  for (auto x : b) v = (v << 8) | x;
  return static_cast<double>(v >> 11) / static_cast<double>(std::uint64_t{1} << 53);
}

std::optional<std::string> process_getenv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

// The token environment of one pass: refresh re-reads the session's token.
class PassTokens final : public flush::TokenEnvironment {
 public:
  PassTokens(std::string held, const AccessTokenFn& provider, const std::function<double()>& random)
      : held_(std::move(held)), provider_(provider), random_(random) {}
  bool refresh() override {
    auto fresh = provider_ ? provider_() : std::nullopt;
    if (!fresh || *fresh == held_) return false;
    held_ = std::move(*fresh);
    return true;
  }
  double random() override { return random_(); }

 private:
  std::string held_;
  const AccessTokenFn& provider_;
  const std::function<double()>& random_;
};

std::string opt_text(const std::optional<std::string>& v) { return v ? *v : std::string("-"); }
std::string opt_num(const std::optional<std::uint64_t>& v) { return v ? std::to_string(*v) : std::string("-"); }

void log_accepted(const flush::FlushOutcome& o) {
  logging::info(kLogTarget, "rdl: sent " + std::to_string(o.accepted) + " accepted, " + std::to_string(o.duplicates) +
                                " duplicate, " + std::to_string(o.rejected_found) + " rejected");
  if (!logging::enabled(logging::Level::Warn, kLogTarget)) return;
  for (const auto& r : o.rejections) {
    if (r.event_type) {
      logging::warn(kLogTarget, "rdl: rejected by the server: event_type=" + *r.event_type + " code=" + r.code +
                                    " event_id=" + opt_text(r.event_id) + " revision=" + opt_num(r.revision));
    } else {
      logging::warn(kLogTarget, "rdl: rejected by the server, names no event of the batch: code=" + r.code +
                                    " index=" + opt_num(r.index) + " event_id=" + opt_text(r.event_id) +
                                    " revision=" + opt_num(r.revision));
    }
  }
}

std::vector<producer::Rejection> to_rejections(const std::vector<flush::RejectionRecord>& records) {
  std::vector<producer::Rejection> out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(producer::Rejection{r.code, r.event_type, r.event_id});
  return out;
}

std::uint64_t sat_add_u64(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

}  // namespace

Capabilities default_capabilities() {
  Capabilities out;
  for (std::uint8_t k = 0; k < 8; ++k) {
    auto kind = static_cast<SensorKind>(k);
    out.emplace_back(kind == SensorKind::device_posture ? SensorStatus::degraded : SensorStatus::available, kind);
  }
  return out;
}

std::int64_t hour_index(std::int64_t secs) {
  std::int64_t q = secs / 3600;
  if (secs % 3600 != 0 && secs < 0) --q;
  return q;
}

flush::FlushState& slot_flush_state(ProducerSlot& slot) {
  auto* attached = dynamic_cast<FlushAttachment*>(slot.flush.get());
  if (!attached) {
    auto fresh = std::make_unique<FlushAttachment>();
    attached = fresh.get();
    slot.flush = std::move(fresh);
  }
  return attached->state;
}

std::string send_failure_text(const flush::BatchResponse& response) {
  if (response.transport_error) return *response.transport_error;
  const std::string_view reason = http::reason_phrase(response.status);
  std::string text = "status " + std::to_string(response.status);
  if (!reason.empty()) text += " " + std::string(reason);
  if (response.status >= 200 && response.status <= 299) text += ", the answer does not acknowledge the batch";
  return text;
}

gateway::GatewayEndpoint resolve_events_endpoint(std::string_view functions_url, const SenderEnv& env) {
  auto value = env.getenv ? env.getenv(kEventsUrlVariable) : process_getenv(kEventsUrlVariable);
  gateway::GatewayEndpoint ep;
  if (value && !value->empty()) {
    if (http::is_loopback_url(*value)) {
      logging::info(kLogTarget, "rdl: events go to the loopback address of TARVIK_RDL_EVENTS_URL");
      ep.direct_url = *value;
    } else {
      logging::warn(kLogTarget, "rdl: TARVIK_RDL_EVENTS_URL does not name a loopback address; ignored");
      ep = gateway::resolve_endpoint(functions_url, gateway::GatewayRoute::events);
    }
  } else {
    ep = gateway::resolve_endpoint(functions_url, gateway::GatewayRoute::events);
  }
  if (env.clock) ep.clock = env.clock;
  return ep;
}

flush::BatchResponse post_batch(const gateway::GatewayEndpoint& endpoint, http::Client& client,
                                const AccessTokenFn& access_token, const flush::FlushBatch& batch,
                                const base::Clock& clock) {
  auto token = access_token ? access_token() : std::nullopt;
  if (!token) return flush::BatchResponse::failure("no access token");
  auto answer = gateway::send_events(endpoint, client, *token, batch.body);
  if (!answer) return flush::BatchResponse::failure(answer.error().message);
  flush::BatchResponse r;
  r.status = static_cast<std::uint16_t>(std::clamp<long>(answer->status, 0, 65535));
  if (answer->has_header("retry-after"))
    r.retry_after_secs = flush::parse_retry_after(answer->header("retry-after"), clock.now_ms());
  auto parsed = base::parse_strict(answer->body);
  r.body = parsed ? std::move(*parsed) : base::Json(nullptr);
  return r;
}

EventSender::EventSender(SenderEnv env) : env_(std::move(env)) {
  if (!env_.clock) env_.clock = &base::system_clock();
  if (!env_.sleeper) env_.sleeper = &base::real_sleeper();
  if (!env_.client) env_.client = &http::default_client();
  if (!env_.random) env_.random = system_uniform;
  if (!env_.capabilities) env_.capabilities = default_capabilities;
  if (!env_.policy_levels) env_.policy_levels = [] { return kPolicyNotInitialised; };
  if (!env_.sample_overhead)
    env_.sample_overhead = [](std::int64_t now, std::int64_t mono) {
      overhead::sample_process_usage(static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0)),
                                     static_cast<std::uint64_t>(std::max<std::int64_t>(mono, 0)));
    };
  if (!env_.take_overhead)
    env_.take_overhead = [](std::int64_t now) {
      return overhead::take_report(static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0)));
    };
}

EventSender::EventSender(std::string_view functions_url, SenderEnv env) : EventSender(std::move(env)) {
  endpoint_ = resolve_events_endpoint(functions_url, env_);
}

EventSender::EventSender(gateway::GatewayEndpoint endpoint, SenderEnv env) : EventSender(std::move(env)) {
  endpoint_ = std::move(endpoint);
  endpoint_.clock = env_.clock;
}

void EventSender::first_part(SlotLock& lock, PassReport& report) {
  ProducerSlot& slot = lock.slot();
  const bool ingest = ingest_enabled();
  open_producer(slot, ingest);
  producer::Producer* p = lock.producer();
  if (!p) return;
  report.producer_open = true;
  drain_side_buffer(*p);
  log_quarantine_notices(*p);

  // Expiry time, guarded against a wall clock that jumped forward.
  const std::int64_t wall = std::max<std::int64_t>(env_.clock->now_ms(), 0);
  const std::int64_t mono = env_.clock->boot_ms();
  std::int64_t expiry = wall;
  if (slot.send_clock_anchor) {
    const auto [anchor_wall, anchor_mono] = *slot.send_clock_anchor;
    const std::int64_t projection = mono - anchor_mono + anchor_wall;
    if (wall - projection > kClockJumpToleranceMs) expiry = projection;
    else slot.send_clock_anchor = std::make_pair(wall, mono);
  } else {
    slot.send_clock_anchor = std::make_pair(wall, mono);
  }
  producer::expire_and_check(*p, expiry);

  const std::int64_t now = std::max<std::int64_t>(env_.clock->now_ms(), 0);
  env_.sample_overhead(now, env_.clock->monotonic_ms());

  const PolicyLevels levels = env_.policy_levels();
  const bool due = !p->last_heartbeat_ms || now - *p->last_heartbeat_ms >= kHeartbeatIntervalMs;
  if (levels[3] != kModeOff && ingest && due) {
    p->pending_overhead = env_.take_overhead(now);
    HealthReport health;
    health.sensors = sensor_health_records(env_.capabilities(), now / 1000);
    producer::queue_heartbeat(*p, std::move(health), now);
    report.heartbeat_queued = true;
  }
  append_journal(slot);
}

void EventSender::send_batches(const std::string& token, PassReport& report) {
  PassTokens tokens(token, env_.access_token, env_.random);
  int answers = 0;
  while (answers < kMaxAnswersPerPass) {
    const PolicyLevels levels = env_.policy_levels();
    if (levels[3] == kModeOff || !ingest_enabled()) return;
    const bool floor_only = levels[4] == 0 || (levels[0] & 1) != 0;

    flush::FlushBatch batch;
    std::uint64_t generation = 0;
    {
      SlotLock lock = lock_slot();
      producer::Producer* p = lock.producer();
      if (!p) return;
      flush::TypeFilter filter;
      if (floor_only) {
        filter = [](std::string_view type) { return policy::floor_allows_event_type(type); };
      } else {
        filter = [policy = p->redaction_policy](std::string_view type) {
          return policy::allows_event_type(policy, type);
        };
      }
      const std::int64_t now = std::max<std::int64_t>(env_.clock->now_ms(), 0);
      auto built = flush::build_batch(slot_flush_state(lock.slot()), *p, tokens, filter, now, env_.limits);
      if (!built) return;
      batch = std::move(*built);
      generation = lock->generation;
    }

    flush::BatchResponse response = post_batch(endpoint_, *env_.client, env_.access_token, batch, *env_.clock);

    SlotLock lock = lock_slot();
    producer::Producer* p = lock.producer();
    if (!p || lock->generation != generation) {
      report.answer_discarded = true;
      return;
    }
    const std::int64_t now = std::max<std::int64_t>(env_.clock->now_ms(), 0);
    flush::FlushOutcome outcome =
        flush::apply_response(slot_flush_state(lock.slot()), *p, batch, response, tokens, now);
    ++answers;
    report.outcomes.push_back(outcome.kind);
    note_outcome(outcome, response);
    if (outcome.kind == flush::FlushOutcome::Kind::accepted) {
      const std::uint64_t sent = sat_add_u64(outcome.accepted, outcome.duplicates);
      p->events_sent = sat_add_u64(p->events_sent, sent);
      report.sent = sat_add_u64(report.sent, sent);
      producer::apply_rejections(*p, to_rejections(outcome.rejections));
      log_accepted(outcome);
    }
    if (!outcome.continues()) return;
  }
}

void EventSender::note_outcome(const flush::FlushOutcome& outcome, const flush::BatchResponse& response) {
  using Kind = flush::FlushOutcome::Kind;
  if (outcome.kind == Kind::accepted) {
    if (failed_in_a_row_ > 0)
      logging::info(kLogTarget, "rdl: sending works again after " + std::to_string(failed_in_a_row_) +
                                    (failed_in_a_row_ == 1 ? " failed attempt" : " failed attempts"));
    failed_in_a_row_ = 0;
    return;
  }
  // A split, a repair or a refreshed token goes on at once: neither failing nor working yet.
  if (outcome.kind != Kind::backoff && outcome.kind != Kind::retry_after && outcome.kind != Kind::held) return;
  if (failed_in_a_row_++ == 0)
    logging::warn(kLogTarget, "rdl: sending failed (" + send_failure_text(response) +
                                  "); events stay queued and are retried");
}

PassReport EventSender::run_pass() {
  PassReport report;
  auto token = env_.access_token ? env_.access_token() : std::nullopt;
  if (token) {
    report.had_token = true;
    {
      SlotLock lock = lock_slot();
      first_part(lock, report);
    }
    send_batches(*token, report);
  }
  // Also without a token: events admitted meanwhile must reach the disk.
  SlotLock lock = lock_slot();
  maybe_write_snapshot(lock.slot(), std::max<std::int64_t>(env_.clock->now_ms(), 0), false);
  return report;
}

void EventSender::run() {
  for (;;) {
    if (!env_.sleeper->sleep_ms(kSendPeriodMs, env_.stop)) return;
    if (env_.stop && env_.stop->stop_requested()) return;
    try {
      // The memory of a large delivery (the events, their batches and answers) is freed
      // in the arenas of the threads that made it, and the allocator keeps it there.
      if (run_pass().sent >= kTrimAfterSent) (void)::malloc_trim(0);
    } catch (const std::exception& e) {
      logging::warn(kLogTarget, std::string("rdl: the sender pass failed: ") + e.what());
    } catch (...) {
      logging::warn(kLogTarget, "rdl: the sender pass failed");
    }
  }
}

void run_sender(const std::string& functions_url, SenderEnv env) {
  try {
    EventSender sender(functions_url, std::move(env));
    sender.run();
  } catch (...) {
    logging::warn(kLogTarget, "rdl: the event sender could not start");
  }
}

}  // namespace rdl
