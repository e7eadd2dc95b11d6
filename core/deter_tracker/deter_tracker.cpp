#include "core/deter_tracker/deter_tracker.h"

#include <algorithm>
#include <limits>

namespace deter_tracker {
namespace {

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// The bundle's entry (created when missing) without the attempts older than the window;
// an attempt exactly `window_secs` old stays.
Entry& pruned(DeterTracker& tracker, std::string_view bundle_id, std::int64_t now) {
  Entry& e = tracker.entries[std::string(bundle_id)];
  std::erase_if(e.attempts, [&](std::int64_t t) { return saturating_sub(now, t) > tracker.window_secs; });
  return e;
}

}  // namespace

DeterTracker create(std::uint64_t max_failures, std::int64_t window_secs) {
  DeterTracker t;
  t.max_failures = max_failures;
  t.window_secs = window_secs;
  return t;
}

Attempt begin_attempt(DeterTracker& tracker, std::string_view bundle_id, std::int64_t now) {
  return pruned(tracker, bundle_id, now).exhausted ? Attempt::exhausted : Attempt::proceed;
}

std::vector<ai_apps::LegacyRecord> record_outcome(DeterTracker& tracker, std::string_view bundle_id, std::int64_t now,
                                                  bool ended) {
  Entry& e = pruned(tracker, bundle_id, now);
  std::vector<ai_apps::LegacyRecord> out;
  if (ended) {
    e.attempts.clear();
    out.push_back(deter_event(ai_apps::RecordKind::deter_succeeded, bundle_id, now));
    return out;
  }
  e.attempts.push_back(now);
  out.push_back(deter_event(ai_apps::RecordKind::deter_failed, bundle_id, now, "still-running"));
  if (e.attempts.size() >= tracker.max_failures && !e.exhausted) {
    e.exhausted = true;
    out.push_back(deter_event(ai_apps::RecordKind::deter_exhausted, bundle_id, now));
  }
  return out;
}

ai_apps::LegacyRecord deter_event(ai_apps::RecordKind kind, std::string_view bundle_id, std::int64_t time,
                                  std::optional<std::string_view> reason) {
  ai_apps::LegacyRecord r;
  r.kind = kind;
  r.metadata = base::Json::object();
  r.metadata["bundle_id"] = std::string(bundle_id);
  if (reason) r.metadata["reason"] = std::string(*reason);
  r.occurred_at = time;
  return r;
}

}  // namespace deter_tracker
