#include "core/rdl/events/overhead.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rdl::overhead {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > kU64Max / b ? kU64Max : a * b; }

std::mutex g_reader_mu;
ProcessUsageReader& reader_slot() {
  static ProcessUsageReader reader;
  return reader;
}

}  // namespace

void SampleRing::push(double v) {
  if (values.size() < kRingSize) values.push_back(v);
  else values[pushed % kRingSize] = v;
  ++pushed;
}

void SampleRing::clear() {
  values.clear();
  pushed = 0;
}

void OverheadMeter::start_window(std::uint64_t now_ms) {
  if (window_.started) return;
  window_.started = true;
  window_.start_ms = now_ms;
}

void OverheadMeter::record_hook_sample(double hook_ms, std::uint64_t now_ms) {
  std::lock_guard lock(mu_);
  start_window(now_ms);
  if (!std::isfinite(hook_ms) || hook_ms < 0) return;
  hook_.push(hook_ms);
}

void OverheadMeter::record_process_usage(const ProcessUsage& usage, std::uint64_t now_ms, std::uint64_t monotonic_ms) {
  const std::uint64_t cpu_ns = sat_mul(sat_add(usage.kernel_time_100ns, usage.user_time_100ns), 100);
  std::lock_guard lock(mu_);
  start_window(now_ms);
  peak_memory_ = std::max(peak_memory_, usage.working_set_bytes);
  memory_seen_ = true;
  if (!cpu_baseline_) {
    cpu_baseline_ = {cpu_ns, monotonic_ms};
    return;
  }
  const auto [then_ns, then_ms] = *cpu_baseline_;
  if (monotonic_ms <= then_ms || monotonic_ms - then_ms <= 999) return;
  const std::uint64_t elapsed_ms = monotonic_ms - then_ms;
  const double used_ns = cpu_ns > then_ns ? static_cast<double>(cpu_ns - then_ns) : 0.0;
  const double pct = 100.0 * used_ns / (static_cast<double>(elapsed_ms) * 1'000'000.0);
  if (std::isfinite(pct) && pct >= 0) cpu_.push(pct);
  cpu_baseline_ = {cpu_ns, monotonic_ms};
}

OverheadMeter::Summary OverheadMeter::take_window_summary() {
  Summary s{window_.started, window_.start_ms, std::nullopt, std::nullopt, memory_seen_, peak_memory_};
  window_ = Window{};
  s.cpu_p95 = percentile(cpu_.values);
  s.hook_p95 = percentile(hook_.values);
  cpu_.clear();
  hook_.clear();
  memory_seen_ = false;
  peak_memory_ = 0;
  return s;
}

std::optional<OverheadReport> OverheadMeter::take_report(std::uint64_t now_ms) {
  std::lock_guard lock(mu_);
  const Summary s = take_window_summary();
  if (!s.cpu_p95 || !s.memory_seen) return std::nullopt;
  OverheadReport report;
  report.cpu_pct_p95 = *s.cpu_p95;
  report.rss_bytes_max = s.peak_memory;
  report.hook_ms_p95 = s.hook_p95;
  const std::uint64_t elapsed = now_ms > s.start_ms ? now_ms - s.start_ms : 0;
  report.window_s = std::max<std::uint64_t>(1, elapsed / 1000);
  return report;
}

OverheadMeter& meter() {
  static OverheadMeter m;
  return m;
}

void record_hook_sample(double hook_ms, std::uint64_t now_ms) { meter().record_hook_sample(hook_ms, now_ms); }

void sample_process_usage(std::uint64_t now_ms, std::uint64_t monotonic_ms) {
  ProcessUsageReader reader;
  {
    std::lock_guard lock(g_reader_mu);
    reader = reader_slot();
  }
  if (!reader) return;
  auto usage = reader();
  if (!usage) return;
  meter().record_process_usage(*usage, now_ms, monotonic_ms);
}

std::optional<OverheadReport> take_report(std::uint64_t now_ms) { return meter().take_report(now_ms); }

void set_process_usage_reader(ProcessUsageReader reader) {
  std::lock_guard lock(g_reader_mu);
  reader_slot() = std::move(reader);
}

std::optional<double> percentile(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // ceil(0.95 n) in exact integer arithmetic.
  const std::size_t rank = std::clamp<std::size_t>((95 * n + 99) / 100, 1, n);
  return values[rank - 1];
}

}  // namespace rdl::overhead
