// The hook bridge's statistics: five atomic counters and, under one mutex, four capped
// counter maps and four counters. They grow for the life of the process and are reported
// by the bridge loop in one log line.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/rdl/producer/producer.h"

namespace hook_bridge {

inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib::hook_bridge";

// Label -> count, sorted by label. At most 32 labels plus "other" (see count_key).
using CounterMap = std::map<std::string, std::uint64_t, std::less<>>;

inline constexpr std::size_t kMaxLabels = 32;
inline constexpr std::size_t kMaxLabelChars = 48;

// Keeps only ASCII letters, digits, "-", "." and "_", at most the first 48 of them; "-"
// when nothing remains.
std::string stat_label(std::string_view text);

// +1 under `label`; a new label beyond the 32 held is counted as "other".
void count_key(CounterMap& map, std::string_view label);

// "label=count" in label order joined by one space; "-" for an empty map.
std::string counter_map_text(const CounterMap& map);

bool counter_maps_equal(const CounterMap& a, const CounterMap& b);

// "queued", "deferred", "legacy" or "dropped:<reason>".
std::string emit_outcome_label(const rdl::EmitOutcome& outcome);

// A copy of all thirteen values.
struct StatsSnapshot {
  std::uint64_t frames = 0, mapped = 0, malformed = 0, replayed = 0, refused = 0;
  CounterMap runtimes;
  std::uint64_t no_device = 0;
  CounterMap unmapped;
  std::uint64_t collector_off = 0;
  CounterMap emit, skill;
  std::uint64_t tools_lists = 0, proxy_unmapped = 0;

  bool operator==(const StatsSnapshot&) const = default;
};

class BridgeStats {
 public:
  // frames handed to the handler, from the pipe or the spool
  std::atomic<std::uint64_t> frames{0};
  // events produced by a mapping rule or by the proxy event builder
  std::atomic<std::uint64_t> mapped{0};
  // pipe frames the frame reader refused
  std::atomic<std::uint64_t> malformed{0};
  // spool lines handed to the handler
  std::atomic<std::uint64_t> replayed{0};
  // pipe clients refused by their user
  std::atomic<std::uint64_t> refused{0};

  // The guarded part, one increment at a time.
  void count_runtime(std::string_view label);
  void count_no_device();
  void count_unmapped(std::string_view key);
  void count_collector_off();
  void count_emit(const rdl::EmitOutcome& outcome);
  void count_skill(const rdl::EmitOutcome& outcome);
  void count_tools_list();
  void count_proxy_unmapped();

  StatsSnapshot snapshot() const;

 private:
  mutable std::mutex mu_;
  CounterMap runtimes_;
  std::uint64_t no_device_ = 0;
  CounterMap unmapped_;
  std::uint64_t collector_off_ = 0;
  CounterMap emit_, skill_;
  std::uint64_t tools_lists_ = 0, proxy_unmapped_ = 0;
};

// The process-wide statistics.
BridgeStats& bridge_stats();

// The last statistics line written: its values and the monotonic time it was made.
struct BridgeReport {
  StatsSnapshot values;
  std::int64_t at_monotonic_ms = 0;
};

// The statistics line: "hook bridge: frames=... spool_bytes=N".
std::string stats_line(const StatsSnapshot& s, std::uint64_t spool_bytes);

// Whether a report is due at `now_monotonic_ms`: always without an earlier report; else
// only 900 s or more after it, and only when some value changed.
bool report_due(const std::optional<BridgeReport>& last, const StatsSnapshot& now_values,
                std::int64_t now_monotonic_ms);

}  // namespace hook_bridge
