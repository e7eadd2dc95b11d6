#include "core/rdl/producer/limits.h"

#include <unordered_set>
#include <utility>

#include "core/rdl/envelope.h"

namespace rdl::producer {
namespace {

void bump(CountMap& map, std::string_view key, std::uint64_t by = 1) {
  auto it = map.find(key);
  if (it == map.end()) it = map.emplace(std::string(key), 0).first;
  it->second += by;
}

std::uint64_t sub_floor0(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Adjusts the totals for an event leaving `events`.
void unaccount(Producer& p, const QueuedEvent& e) {
  p.queued_bytes = sub_floor0(p.queued_bytes, e.size);
  if (e.event_type == kOverflowType) p.overflow_events_queued = sub_floor0(p.overflow_events_queued, 1);
}

// Counts an event removed by eviction or expiry.
void count_removed(Producer& p, const QueuedEvent& e) {
  p.dropped_total += 1;
  const auto& collector = e.envelope_collector();
  bump(p.drops_by_collector, collector ? std::string_view(*collector) : std::string_view("unknown"));
}

}  // namespace

bool is_protected_type(std::string_view t) {
  return (t.size() >= 7 && (t.starts_with("policy.") || t.starts_with("access."))) || t == kOverflowType;
}

void append_bounded(Producer& p, QueuedEvent event) {
  p.change_count += 1;
  p.queued_bytes += event.size;
  if (event.event_type == kOverflowType) p.overflow_events_queued += 1;
  p.events.push_back(std::move(event));
  while (p.queued_bytes > p.max_bytes && p.events.size() >= 2) {
    auto victim = p.events.begin();
    for (auto it = p.events.begin(); it != p.events.end(); ++it) {
      if (!is_protected_type(it->event_type)) {
        victim = it;
        break;
      }
    }
    QueuedEvent removed = std::move(*victim);
    p.events.erase(victim);
    unaccount(p, removed);
    count_removed(p, removed);
    bump(p.pending_drops.overflow, removed.event_type);
  }
}

void expire(Producer& p, std::int64_t now) {
  // Saturating: a cutoff below the smallest time expires nothing.
  std::int64_t cutoff = 0;
  bool none = __builtin_sub_overflow(now, p.max_age_ms, &cutoff);
  while (!none && !p.events.empty() && p.events.front().enqueued_ms < cutoff) {
    QueuedEvent removed = std::move(p.events.front());
    p.events.pop_front();
    unaccount(p, removed);
    p.change_count += 1;
    count_removed(p, removed);
    bump(p.pending_drops.expired, removed.event_type);
  }
  std::int64_t since = 0;
  if (__builtin_sub_overflow(now, p.last_revision_sweep_ms, &since)) since = now > 0 ? INT64_MAX : INT64_MIN;
  if (since >= kRevisionSweepMs) {
    p.last_revision_sweep_ms = now;
    std::int64_t forget_before = 0;
    if (!__builtin_sub_overflow(now, kRevisionForgetMs, &forget_before)) {
      bool removed = false;
      for (auto it = p.revisions.begin(); it != p.revisions.end();) {
        if (it->second.seen_ms < forget_before) {
          it = p.revisions.erase(it);
          removed = true;
        } else {
          ++it;
        }
      }
      if (removed) p.change_count += 1;
    }
  }
}

void check_overflow(Producer& p, std::int64_t now) {
  if (p.overflow_events_queued != 0 || p.pending_drops.empty()) return;
  p.change_count += 1;
  DropReport drops = std::move(p.pending_drops);
  p.pending_drops = DropReport{};
  std::uint64_t o = 0, x = 0;
  for (const auto& [type, n] : drops.overflow) o += n;
  for (const auto& [type, n] : drops.expired) x += n;
  CountMap total = drops.overflow;
  for (const auto& [type, n] : drops.expired) bump(total, type, n);

  base::Json by_type = base::Json::object();
  for (const auto& [type, n] : total) by_type[type] = n;
  RdlEvent ev = envelope::new_event(kOverflowType, "queue", Surface::system, now);
  ev = envelope::with_u64_attr(std::move(ev), "morvenet.queue.dropped", o + x);
  ev.attributes.insert_or_assign("morvenet.queue.dropped_by_type", std::move(by_type));
  ev = envelope::with_u64_attr(std::move(ev), "morvenet.queue.size_bytes", p.queued_bytes);
  ev = envelope::with_str_attr(std::move(ev), "morvenet.health.agent_version", p.collector_version);
  ev = envelope::with_string_attr(std::move(ev), "morvenet.health.detail",
                                  "overflow=" + std::to_string(o) + " expired=" + std::to_string(x));

  std::uint64_t sequence = next_sequence(p, "queue");
  push_queued(p, stamp_event(p, ev, new_random_id(p, now), sequence, 0, now));
}

void expire_and_check(Producer& p, std::int64_t now) {
  expire(p, now);
  check_overflow(p, now);
}

void record_overflow_drops(Producer& p, std::string_view event_type, std::uint64_t count) {
  if (count == 0) return;
  p.change_count += 1;
  bump(p.pending_drops.overflow, event_type, count);
}

std::vector<QueuedEvent> take_events_by_key(Producer& p, const std::vector<std::string>& keys) {
  std::unordered_set<std::string> wanted(keys.begin(), keys.end());
  std::vector<QueuedEvent> taken;
  if (wanted.empty()) return taken;
  std::deque<QueuedEvent> kept;
  for (auto& e : p.events) {
    if (wanted.contains(queue_key(e))) {
      unaccount(p, e);
      taken.push_back(std::move(e));
    } else {
      kept.push_back(std::move(e));
    }
  }
  p.events = std::move(kept);
  if (!taken.empty()) p.change_count += 1;
  return taken;
}

void apply_rejections(Producer& p, const std::vector<Rejection>& records) {
  for (const Rejection& r : records) {
    if (!r.event_type || !r.event_id) continue;
    if (r.code == "unknown_event_type" && !p.quarantined_types.contains(*r.event_type) &&
        p.quarantined_types.size() < kMaxQuarantinedTypes) {
      p.quarantined_types.emplace(*r.event_type, QuarantineEntry{r.code, false});
    }
    if (p.quarantined_ids.contains(*r.event_id)) continue;
    if (p.quarantined_ids.size() >= kMaxQuarantinedIds && !p.quarantined_id_order.empty()) {
      p.quarantined_ids.erase(p.quarantined_id_order.front());
      p.quarantined_id_order.pop_front();
    }
    p.quarantined_id_order.push_back(*r.event_id);
    p.quarantined_ids.emplace(*r.event_id, QuarantineEntry{r.code, false});
  }
}

}  // namespace rdl::producer
