#include "app/observe/hook_bridge/stats.h"

#include "core/rdl/redact/gate.h"

namespace hook_bridge {
namespace {

bool label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

constexpr std::int64_t kReportPeriodSecs = 900;

}  // namespace

std::string stat_label(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (out.size() >= kMaxLabelChars) break;
    if (label_char(c)) out.push_back(c);
  }
  if (out.empty()) out = "-";
  return out;
}

void count_key(CounterMap& map, std::string_view label) {
  auto it = map.find(label);
  if (it == map.end()) {
    if (map.size() >= kMaxLabels) {
      ++map["other"];
      return;
    }
    it = map.emplace(std::string(label), 0).first;
  }
  ++it->second;
}

std::string counter_map_text(const CounterMap& map) {
  if (map.empty()) return "-";
  std::string out;
  for (const auto& [label, count] : map) {
    if (!out.empty()) out.push_back(' ');
    out += label;
    out.push_back('=');
    out += std::to_string(count);
  }
  return out;
}

bool counter_maps_equal(const CounterMap& a, const CounterMap& b) { return a == b; }

std::string emit_outcome_label(const rdl::EmitOutcome& outcome) {
  switch (outcome.kind) {
    case rdl::EmitOutcome::Kind::queued:
      return "queued";
    case rdl::EmitOutcome::Kind::buffered:
      return "deferred";
    case rdl::EmitOutcome::Kind::not_produced:
      return "legacy";
    case rdl::EmitOutcome::Kind::dropped:
      return "dropped:" + std::string(rdl::redact::drop_reason_name(outcome.reason));
  }
  return "legacy";
}

void BridgeStats::count_runtime(std::string_view label) {
  std::lock_guard lock(mu_);
  count_key(runtimes_, label);
}

void BridgeStats::count_no_device() {
  std::lock_guard lock(mu_);
  ++no_device_;
}

void BridgeStats::count_unmapped(std::string_view key) {
  std::lock_guard lock(mu_);
  count_key(unmapped_, key);
}

void BridgeStats::count_collector_off() {
  std::lock_guard lock(mu_);
  ++collector_off_;
}

void BridgeStats::count_emit(const rdl::EmitOutcome& outcome) {
  const std::string label = emit_outcome_label(outcome);
  std::lock_guard lock(mu_);
  count_key(emit_, label);
}

void BridgeStats::count_skill(const rdl::EmitOutcome& outcome) {
  const std::string label = emit_outcome_label(outcome);
  std::lock_guard lock(mu_);
  count_key(skill_, label);
}

void BridgeStats::count_tools_list() {
  std::lock_guard lock(mu_);
  ++tools_lists_;
}

void BridgeStats::count_proxy_unmapped() {
  std::lock_guard lock(mu_);
  ++proxy_unmapped_;
}

StatsSnapshot BridgeStats::snapshot() const {
  StatsSnapshot s;
  s.frames = frames.load();
  s.mapped = mapped.load();
  s.malformed = malformed.load();
  s.replayed = replayed.load();
  s.refused = refused.load();
  std::lock_guard lock(mu_);
  s.runtimes = runtimes_;
  s.no_device = no_device_;
  s.unmapped = unmapped_;
  s.collector_off = collector_off_;
  s.emit = emit_;
  s.skill = skill_;
  s.tools_lists = tools_lists_;
  s.proxy_unmapped = proxy_unmapped_;
  return s;
}

BridgeStats& bridge_stats() {
  static BridgeStats stats;
  return stats;
}

std::string stats_line(const StatsSnapshot& s, std::uint64_t spool_bytes) {
  // The emit outcomes always show the three plain labels, then every drop reason seen.
  CounterMap emit;
  for (const char* label : {"queued", "deferred", "legacy"}) {
    auto it = s.emit.find(label);
    emit[label] = it == s.emit.end() ? 0 : it->second;
  }
  for (const auto& [label, count] : s.emit)
    if (label.starts_with("dropped:")) emit[label] = count;

  std::string line = "hook bridge: frames=" + std::to_string(s.frames);
  line += " mapped=" + std::to_string(s.mapped);
  line += " malformed=" + std::to_string(s.malformed);
  line += " replayed=" + std::to_string(s.replayed);
  line += " refused=" + std::to_string(s.refused);
  line += " runtimes=[" + counter_map_text(s.runtimes) + "]";
  line += " no_device=" + std::to_string(s.no_device);
  line += " unmapped=[" + counter_map_text(s.unmapped) + "]";
  line += " collector_off=" + std::to_string(s.collector_off);
  line += " emit=[" + counter_map_text(emit) + "]";
  line += " skill=[" + counter_map_text(s.skill) + "]";
  line += " tools_lists=" + std::to_string(s.tools_lists);
  line += " proxy_unmapped=" + std::to_string(s.proxy_unmapped);
  line += " spool_bytes=" + std::to_string(spool_bytes);
  return line;
}

bool report_due(const std::optional<BridgeReport>& last, const StatsSnapshot& now_values,
                std::int64_t now_monotonic_ms) {
  if (!last) return true;
  const std::int64_t elapsed_ms = now_monotonic_ms - last->at_monotonic_ms;
  if (elapsed_ms < 0 || elapsed_ms / 1000 < kReportPeriodSecs) return false;
  return !(now_values == last->values);
}

}  // namespace hook_bridge
