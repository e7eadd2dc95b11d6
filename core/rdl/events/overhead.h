// The agent's overhead meter: its own CPU use, its peak working set and the time the hook
// program spends per hook call, collected between two heartbeats and summarised as 95th
// percentiles and a peak. One meter per process, behind one mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace rdl::overhead {

inline constexpr std::size_t kRingSize = 4096;

struct OverheadReport {
  double cpu_pct_p95 = 0;
  std::uint64_t rss_bytes_max = 0;
  std::optional<double> hook_ms_p95;
  std::uint64_t window_s = 1;
};

// One reading of the agent's own process.
struct ProcessUsage {
  std::uint64_t kernel_time_100ns = 0;
  std::uint64_t user_time_100ns = 0;
  std::uint64_t working_set_bytes = 0;
};

// Reads the agent's own process; nothing when a system query fails.
using ProcessUsageReader = std::function<std::optional<ProcessUsage>()>;

// A ring of the latest kRingSize samples.
struct SampleRing {
  std::vector<double> values;
  std::uint64_t pushed = 0;
  void push(double v);
  void clear();
};

class OverheadMeter {
 public:
  void record_hook_sample(double hook_ms, std::uint64_t now_ms);
  // Records a memory sample and, more than 999 ms after the CPU baseline, a CPU sample.
  void record_process_usage(const ProcessUsage& usage, std::uint64_t now_ms, std::uint64_t monotonic_ms);
  // Summarises and empties the window (the CPU baseline survives).
  std::optional<OverheadReport> take_report(std::uint64_t now_ms);

 private:
  struct Window {
    bool started = false;
    std::uint64_t start_ms = 0;
  };
  void start_window(std::uint64_t now_ms);
  struct Summary {
    bool started;
    std::uint64_t start_ms;
    std::optional<double> cpu_p95, hook_p95;
    bool memory_seen;
    std::uint64_t peak_memory;
  };
  Summary take_window_summary();

  std::mutex mu_;
  Window window_;
  SampleRing cpu_, hook_;
  bool memory_seen_ = false;
  std::uint64_t peak_memory_ = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> cpu_baseline_;  // (CPU ns, monotonic ms)
};

// The process-wide meter.
OverheadMeter& meter();

void record_hook_sample(double hook_ms, std::uint64_t now_ms);
// Samples the agent's own process with the installed reader (nothing without one).
void sample_process_usage(std::uint64_t now_ms, std::uint64_t monotonic_ms);
std::optional<OverheadReport> take_report(std::uint64_t now_ms);

// Installs the reader of the agent's own process counters (the platform layer's).
void set_process_usage_reader(ProcessUsageReader reader);

// Nearest-rank 95th percentile: the value at position ceil(0.95 n) of the sorted values.
std::optional<double> percentile(std::vector<double> values);

}  // namespace rdl::overhead
