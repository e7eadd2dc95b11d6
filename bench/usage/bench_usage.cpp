// The usage collector's first scan of a generated tree of about 200 MiB of Claude Code and
// Codex session lines (a tenth of them with usage), in bytes and lines per second, against
// the read floor: a plain read of the same files (as `cat` does) in the same run, both with
// the files in the page cache and with them evicted from it first (as a first scan of old
// logs meets them); beside it the same scan read file by file, whose buckets every scan
// must give; the first pass of the agent's transcripts thread over the same files, as the
// program runs it at level usage, against the same floor; and the heap held by a ledger
// with 150,000 de-duplication keys.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/observe/transcripts/usage_thread.h"
#include "core/rdl/producer/gate_link.h"
#include "core/usage/collector.h"

namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kNow = 1'700'000'000;

struct Tree {
  fs::path root;
  std::uint64_t bytes = 0, lines = 0;
};

// 40 Claude sessions and 40 Codex rollouts of about 2.5 MiB each.
const Tree& tree() {
  static Tree t = [] {
    Tree t;
    char tmpl[] = "/tmp/bench-usage-XXXXXX";
    t.root = ::mkdtemp(tmpl);
    const std::string filler(900, 'x');
    for (int f = 0; f < 80; ++f) {
      const bool claude = f % 2 == 0;
      const fs::path p = claude ? t.root / ".claude/projects/p" / ("s" + std::to_string(f) + ".jsonl")
                                : t.root / ".codex/sessions/2023/11/14" / ("rollout-" + std::to_string(f) + ".jsonl");
      fs::create_directories(p.parent_path());
      std::ofstream out(p, std::ios::binary);
      std::string buf;
      for (int i = 0; i < 2600; ++i) {
        std::string line;
        const std::string n = std::to_string(f * 100000 + i);
        if (i % 10 == 0) {
          line = claude ? R"({"type":"assistant","requestId":"req_)" + n +
                              R"(","timestamp":"2023-11-14T20:00:00Z","message":{"id":"msg_)" + n +
                              R"(","model":"claude-sonnet-4-5","content":[{"type":"text","text":")" + filler +
                              R"("}],"usage":{"input_tokens":12,"output_tokens":340,"cache_read_input_tokens":20000,"cache_creation_input_tokens":500,"cache_creation":{"ephemeral_5m_input_tokens":500,"ephemeral_1h_input_tokens":0}}}})"
                        : R"({"timestamp":"2023-11-14T20:00:00Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":1000,"cached_input_tokens":400,"output_tokens":50,"reasoning_output_tokens":20},"total_token_usage":{"total_tokens":)" +
                              n + R"(}},"note":")" + filler + R"("}})";
        } else {
          line = claude ? R"({"type":"user","sessionId":"s","timestamp":"2023-11-14T20:00:00Z","message":{"role":"user","content":")" +
                              filler + R"("}})"
                        : R"({"timestamp":"2023-11-14T20:00:00Z","type":"response_item","payload":{"type":"message","content":")" +
                              filler + R"("}})";
        }
        buf += line;
        buf += '\n';
        ++t.lines;
      }
      t.bytes += buf.size();
      out << buf;
    }
    return t;
  }();
  return t;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every file of the tree read through once with read(2) in 1 MiB steps; the bytes read.
std::uint64_t read_all(const Tree& t) {
  static const std::unique_ptr<char[]> buf(new char[1 << 20]);
  std::uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(t.root)) {
    if (!e.is_regular_file() || e.path().extension() != ".jsonl") continue;
    const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    for (ssize_t n; (n = ::read(fd, buf.get(), 1 << 20)) > 0;) total += static_cast<std::uint64_t>(n);
    ::close(fd);
  }
  return total;
}

// Drops the tree's files from the page cache (written back first), so that the next read
// comes from the disk. Only these files are touched.
void evict(const Tree& t) {
  for (const auto& e : fs::recursive_directory_iterator(t.root)) {
    if (!e.is_regular_file() || e.path().extension() != ".jsonl") continue;
    const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// Resident memory of the process in KiB, as /proc/self/status gives it ("VmRSS", "VmHWM").
std::uint64_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string want = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(want, 0) == 0) return std::strtoull(line.c_str() + want.size(), nullptr, 10);
  return 0;
}

// The peak of the resident memory from here on starts again at the current one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A first scan as the agent runs it (a fresh checkpoint, scans until nothing is pending)
// on `threads` reading threads (1: file by file); the buckets it gives.
std::vector<usage::UsageBucket> first_scan(const Tree& t, std::size_t threads = 4) {
  const fs::path cp = t.root / "cp.json";
  auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  fs::remove(cp);
  usage_collector::CollectorConfig cfg;
  cfg.max_read_threads = threads;
  auto c = usage_collector::open_ledger(t.root, cp, cfg, none);
  for (int i = 0; i < 100; ++i) {
    auto r = usage_collector::scan_logs(c, kNow, nullptr, nullptr);
    if (!r || !r->more_pending) break;
  }
  return usage::all_buckets(c.ledger);
}

// The first scan read file by file: its time, its peak memory and its buckets, which every
// faster scan must give too.
struct SerialScan {
  double best_s = 1e9;
  double peak_mib = 0;
  std::vector<usage::UsageBucket> buckets;
};
const SerialScan& serial_scan(const Tree& t) {
  static SerialScan s = [&] {
    SerialScan r;
    for (int i = 0; i < 3; ++i) {
      malloc_trim(0);
      reset_peak();
      const auto rss = status_kib("VmRSS");
      const auto start = std::chrono::steady_clock::now();
      r.buckets = first_scan(t, 1);
      r.best_s = std::min(r.best_s, seconds_since(start));
      r.peak_mib = static_cast<double>(status_kib("VmHWM") - rss) / 1024;
    }
    return r;
  }();
  return s;
}

// Stops the run when a scan's buckets are not those of the file-by-file scan.
void check_same(const Tree& t, const std::vector<usage::UsageBucket>& buckets, benchmark::State& state) {
  if (buckets != serial_scan(t).buckets || buckets.empty()) state.SkipWithError("the buckets differ from the file-by-file scan");
}

// The first scan from the disk and a plain read from the disk, each after the files were
// evicted from the page cache: `x_read_floor` is the best scan's time over the best read's
// (the floor: `disk_read_ms`).
void BM_FirstScanFromDisk(benchmark::State& state) {
  const Tree& t = tree();
  double floor_s = 1e9, best_s = 1e9;
  for (int i = 0; i < 3; ++i) {
    evict(t);
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(read_all(t));
    floor_s = std::min(floor_s, seconds_since(start));
  }
  for (auto _ : state) {
    state.PauseTiming();
    evict(t);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const auto buckets = first_scan(t);
    best_s = std::min(best_s, seconds_since(start));
    state.PauseTiming();
    check_same(t, buckets, state);
    state.ResumeTiming();
  }
  state.SetLabel("floor: plain read of the files evicted from the page cache");
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(t.bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["disk_read_ms"] = floor_s * 1000;
  state.counters["x_read_floor"] = best_s / floor_s;
}
BENCHMARK(BM_FirstScanFromDisk)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The first scan with the files in the page cache, and beside it the best of five plain
// reads of the same files from the page cache: `x_read_floor` is the best scan's time over
// the best read's (the floor: `cached_read_ms`). `serial_ms` and `x_serial` are the same
// scan read file by file; `peak_MiB` and `serial_peak_MiB` the growth of the resident
// memory over each (the ledger, the files' states, the read buffers, the threads).
void BM_FirstScan(benchmark::State& state) {
  const Tree& t = tree();
  double floor_s = 1e9, best_s = 1e9, peak_mib = 0;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(read_all(t));
    floor_s = std::min(floor_s, seconds_since(start));
  }
  const SerialScan& serial = serial_scan(t);
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    reset_peak();
    const auto rss = status_kib("VmRSS");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const auto buckets = first_scan(t);
    best_s = std::min(best_s, seconds_since(start));
    state.PauseTiming();
    peak_mib = std::max(peak_mib, static_cast<double>(status_kib("VmHWM") - rss) / 1024);
    check_same(t, buckets, state);
    state.ResumeTiming();
  }
  state.SetLabel("floor: plain read of the files from the page cache");
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(t.bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(t.lines), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["tree_MiB"] = static_cast<double>(t.bytes) / (1 << 20);
  state.counters["cached_read_ms"] = floor_s * 1000;
  state.counters["x_read_floor"] = best_s / floor_s;
  state.counters["serial_ms"] = serial.best_s * 1000;
  state.counters["x_serial"] = serial.best_s / floor_s;
  state.counters["peak_MiB"] = peak_mib;
  state.counters["serial_peak_MiB"] = serial.peak_mib;
}
BENCHMARK(BM_FirstScan)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The first pass of the transcripts thread (its own code: transcripts::collect_usage_pass)
// on a fresh checkpoint, with the pipeline's policy at level usage: the policy checks are
// the producer's, the hourly events are queued and on disk at once. The buckets it gives.
std::vector<usage::UsageBucket> program_first_pass(const Tree& t) {
  const fs::path dir = t.root / "state";
  fs::create_directories(dir);
  fs::remove(dir / transcripts::kCheckpointName);
  static const rdl::RedactionPolicy policy = [] {
    rdl::RedactionPolicy p;
    p.level = transcripts::kUsageRank;
    return p;
  }();
  transcripts::UsageDeps deps;
  deps.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  deps.ports.emit = [](rdl::RdlEvent) { return rdl::EmitOutcome::not_produced(); };
  deps.ports.emit_tracked = [](rdl::RdlEvent) {
    rdl::TrackedOutcome out;
    out.outcome = rdl::EmitOutcome::queued("e", 1, 1);
    out.track = std::make_shared<rdl::EmitTrack>();
    out.track->fate = rdl::EmitTrack::Fate::queued;
    return out;
  };
  deps.ports.track_state = [](const rdl::EmitTrack&) { return rdl::TrackState::on_disk; };
  deps.ports.policy_admits_event = [](const rdl::RdlEvent& ev) { return rdl::producer::policy_admits(policy, ev, nullptr); };
  deps.ports.policy_may_admit_type = [](std::string_view type) { return rdl::producer::policy_may_admit_type(policy, type); };
  auto state = transcripts::new_state();
  transcripts::collect_usage_pass(deps, t.root, dir / transcripts::kCheckpointName, "dev-1", *state, {}, kNow * 1000, true);
  return state->collector ? usage::all_buckets(state->collector->ledger) : std::vector<usage::UsageBucket>{};
}

// The transcripts thread's first pass from the disk and from the page cache, each beside
// the plain read of the same files from there in the same run: `disk_x_read_floor` and
// `cached_x_read_floor` are the best pass's time over the best read's.
void BM_ProgramFirstPass(benchmark::State& state) {
  const Tree& t = tree();
  double disk_floor_s = 1e9, disk_best_s = 1e9, cached_floor_s = 1e9, cached_best_s = 1e9;
  const auto timed = [](auto&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return seconds_since(start);
  };
  for (auto _ : state) {
    evict(t);
    disk_floor_s = std::min(disk_floor_s, timed([&] { benchmark::DoNotOptimize(read_all(t)); }));
    evict(t);
    std::vector<usage::UsageBucket> buckets;
    disk_best_s = std::min(disk_best_s, timed([&] { buckets = program_first_pass(t); }));
    check_same(t, buckets, state);
    cached_floor_s = std::min(cached_floor_s, timed([&] { benchmark::DoNotOptimize(read_all(t)); }));
    cached_best_s = std::min(cached_best_s, timed([&] { buckets = program_first_pass(t); }));
    check_same(t, buckets, state);
  }
  state.SetLabel("the transcripts thread's first pass at level usage; floors: plain reads of the same files");
  state.counters["disk_read_ms"] = disk_floor_s * 1000;
  state.counters["disk_pass_ms"] = disk_best_s * 1000;
  state.counters["disk_x_read_floor"] = disk_best_s / disk_floor_s;
  state.counters["cached_read_ms"] = cached_floor_s * 1000;
  state.counters["cached_pass_ms"] = cached_best_s * 1000;
  state.counters["cached_x_read_floor"] = cached_best_s / cached_floor_s;
  state.counters["cached_MB/s"] = static_cast<double>(t.bytes) / 1e6 / cached_best_s;
}
BENCHMARK(BM_ProgramFirstPass)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The floor alone: the same files read through once.
void BM_PlainRead(benchmark::State& state) {
  const Tree& t = tree();
  for (auto _ : state) benchmark::DoNotOptimize(read_all(t));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(t.bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LedgerOf150000Keys(benchmark::State& state) {
  for (auto _ : state) {
    malloc_trim(0);
    // In-use heap, both from the arenas and in blocks of their own (large arrays).
    const auto heap = [] { const auto m = mallinfo2(); return m.uordblks + m.hblkhd; };
    const auto before = heap();
    {
      auto l = usage::new_ledger(3'024'000, 150'000);
      for (std::uint64_t k = 0; k < 150'000; ++k) {
        usage::UsageRecord r;
        r.model = "claude-sonnet-4-5";
        r.timestamp_secs = kNow - static_cast<std::int64_t>(k % 3'000'000);
        r.dedupe_key = k * 0x9E3779B97F4A7C15ull;
        r.input_tokens = 1;
        usage::observe_record(l, r, "unknown", kNow);
      }
      const auto after = heap();
      state.counters["heap_MiB"] = static_cast<double>(after - before) / (1 << 20);
      state.counters["bytes_per_key"] = static_cast<double>(after - before) / 150'000;
      state.counters["buckets"] = static_cast<double>(l.buckets.size());
    }
  }
}
BENCHMARK(BM_LedgerOf150000Keys)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(tree().root);
  return 0;
}
