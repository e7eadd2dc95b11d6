// The deter tracker of strict mode: for each bundle the failed attempts to end its
// process that are still inside the window, and whether the bundle is exhausted (the
// failures inside the window reached the limit). Exhausted is final for the life of the
// process: from then on a launch only shows the dialog. A success clears the count.
//
// Times are whole Unix seconds passed in by the caller, who holds the sensor lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/ai_apps/legacy_record.h"

namespace deter_tracker {

inline constexpr std::uint64_t kMaxFailures = 3;
inline constexpr std::int64_t kWindowSecs = 60;

struct Entry {
  std::vector<std::int64_t> attempts;  // failed terminations inside the window, oldest first
  bool exhausted = false;
};

struct DeterTracker {
  std::unordered_map<std::string, Entry> entries;  // created at a bundle's first deter, never removed
  std::uint64_t max_failures = kMaxFailures;
  std::int64_t window_secs = kWindowSecs;
};

DeterTracker create(std::uint64_t max_failures = kMaxFailures, std::int64_t window_secs = kWindowSecs);

enum class Attempt : std::uint8_t { proceed, exhausted };

// Prunes, then answers whether the bundle may be ended again.
Attempt begin_attempt(DeterTracker& tracker, std::string_view bundle_id, std::int64_t now);
// Prunes, then records the outcome: a failure gives `deter-failed` (reason "still-running")
// and, when it makes the bundle exhausted, `deter-exhausted`; a success clears the count
// and gives `deter-succeeded`.
std::vector<ai_apps::LegacyRecord> record_outcome(DeterTracker& tracker, std::string_view bundle_id, std::int64_t now,
                                                  bool ended);
// One deter record: no bundle id of its own, metadata {bundle_id[, reason]}.
ai_apps::LegacyRecord deter_event(ai_apps::RecordKind kind, std::string_view bundle_id, std::int64_t time,
                                  std::optional<std::string_view> reason = std::nullopt);

}  // namespace deter_tracker
