// The queue's bounds and the ways events leave it other than by being sent: the size
// bound on every append, expiry by age, the overflow report, removal by queue key, and the
// quarantine of event types and ids the server rejected. None of these can fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/rdl/producer/producer.h"

namespace rdl::producer {

inline constexpr std::int64_t kRevisionForgetMs = 3'024'000'000;  // 35 days
inline constexpr std::int64_t kRevisionSweepMs = 3'600'000;
inline constexpr std::size_t kMaxQuarantinedTypes = 64;
inline constexpr std::size_t kMaxQuarantinedIds = 1000;

// A rejection as the sender takes it from a server answer.
struct Rejection {
  std::string code;
  std::optional<std::string> event_type;
  std::optional<std::string> event_id;
};

// Types the size bound evicts only when nothing else is left.
bool is_protected_type(std::string_view event_type);

// Appends one event and evicts from the front until the queue is within `max_bytes`
// (never below one event).
void append_bounded(Producer& p, QueuedEvent event);

// Removes events older than `max_age_ms` from the front; ages `revisions` (hourly).
void expire(Producer& p, std::int64_t now);

// Queues the overflow event when drops are pending and none is queued.
void check_overflow(Producer& p, std::int64_t now);

void expire_and_check(Producer& p, std::int64_t now);

// Drops that happened before admission (events emit had to discard).
void record_overflow_drops(Producer& p, std::string_view event_type, std::uint64_t count);

// Removes the events with these queue keys; returns them in queue order.
std::vector<QueuedEvent> take_events_by_key(Producer& p, const std::vector<std::string>& keys);

// Quarantines rejected ids (and, for "unknown_event_type", whole types).
void apply_rejections(Producer& p, const std::vector<Rejection>& records);

}  // namespace rdl::producer
