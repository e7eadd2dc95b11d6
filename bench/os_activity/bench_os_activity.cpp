// One sweep of the app detection observer over a generated /proc tree of 1000 processes
// (ten of them AI apps with children), as it runs every 3000 ms: the snapshot of the tree,
// the process diff, the presence tracker. And the /proc snapshot alone, of the tree and of
// the machine's own /proc, read in full and by the shared sweep that reads again only what
// changed (its second and later sweeps). The tree is written below the temporary folder
// and removed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "app/observe/detection/detection.h"
#include "platform/fake_process_source.h"

namespace {

namespace fs = std::filesystem;
using platform::processes::testing::FakeProcEntry;

constexpr int kProcesses = 1000;

const fs::path& tree() {
  static const fs::path root = [] {
    fs::path r = fs::temp_directory_path() / ("tarvik-bench-proc-" + std::to_string(::getpid()));
    platform::processes::testing::write_fake_boot_time(r, 1'700'000'000);
    for (int i = 1; i <= kProcesses; ++i) {
      FakeProcEntry e;
      e.pid = static_cast<std::uint32_t>(i + 100);
      e.parent_pid = i % 10 == 0 ? 1 : static_cast<std::uint32_t>(100 + (i / 10) * 10);
      e.comm = i % 100 == 0 ? "cursor" : "worker-" + std::to_string(i % 37);
      e.cmdline = "/usr/bin/" + e.comm + std::string("\0--flag\0", 8);
      e.exe = "/usr/bin/" + e.comm;
      e.session = 3;
      platform::processes::testing::write_fake_proc_entry(r, e);
    }
    platform::processes::testing::write_fake_proc_entry(r, {99, 1, 5, 0, 3, "agent", "", "/opt/agent"});
    return r;
  }();
  return root;
}

void BM_ProcSnapshot(benchmark::State& state) {
  platform::processes::ProcProcessSource source(tree(), 99, 0);
  for (auto _ : state) {
    auto s = source.snapshot();
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * kProcesses);
}

void BM_ProcSweep(benchmark::State& state) {
  platform::processes::ProcessSweep sweep(tree(), 99, 0);
  (void)sweep.snapshot();
  for (auto _ : state) {
    auto s = sweep.snapshot();
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * kProcesses);
}

void BM_DetectionSweep(benchmark::State& state) {
  // The agent's source: the sweep that reads again only what changed.
  detection::DetectionPorts ports;
  ports.processes = std::make_shared<platform::processes::ProcessSweep>(tree(), 99, 0);
  ports.describe = [](std::uint32_t pid) -> std::optional<detection::Description> {
    auto target = fs::read_symlink(tree() / std::to_string(pid) / "exe");
    return detection::Description{target.filename().string(), std::nullopt};
  };
  ports.classify = [](std::string_view b, const std::optional<std::string>&) { return b == "cursor"; };
  ports.deliver = [](std::uint32_t, const char*, const char*, std::uint32_t) {};
  detection::DetectionContext ctx(ports, nullptr);
  ctx.initial_sweep();
  for (auto _ : state) ctx.refresh_observer_state();
  state.counters["ai_app_processes"] = static_cast<double>(ctx.cache_size());
}

// The machine's own /proc, for comparison (its process count is reported beside).
void BM_RealProcSnapshot(benchmark::State& state) {
  auto source = platform::processes::linux_process_source();
  std::size_t n = 0;
  for (auto _ : state) {
    auto s = source->snapshot();
    n = s ? s->size() : 0;
    benchmark::DoNotOptimize(s);
  }
  state.counters["processes"] = static_cast<double>(n);
}

void BM_RealProcSweep(benchmark::State& state) {
  platform::processes::ProcessSweep sweep("/proc", static_cast<std::uint32_t>(::getpid()),
                                          static_cast<std::uint32_t>(::getuid()));
  (void)sweep.snapshot();
  std::size_t n = 0;
  for (auto _ : state) {
    auto s = sweep.snapshot();
    n = s ? s->size() : 0;
    benchmark::DoNotOptimize(s);
  }
  state.counters["processes"] = static_cast<double>(n);
}

BENCHMARK(BM_ProcSnapshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcSweep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectionSweep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealProcSnapshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealProcSweep)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(tree(), ec);
  return 0;
}
