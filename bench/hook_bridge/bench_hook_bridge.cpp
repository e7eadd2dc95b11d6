#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/observe/hook_bridge/pipe_server.h"
#include "platform/identity.h"
#include "platform/pipe.h"

namespace {

namespace fs = std::filesystem;

fs::path temp_socket() {
  char tmpl[] = "/tmp/bench-hook-pipe-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  ::chmod(dir.c_str(), 0700);
  return dir / "bench.hooks";
}

hook_bridge::PipeServerOptions options(const fs::path& path, hook_bridge::BridgeStats& stats) {
  hook_bridge::PipeServerOptions o;
  o.path = [path] { return platform::Result<fs::path>(path); };
  o.stats = &stats;
  return o;
}

// The time from the stop request until every server thread has ended, with all eight
// instances waiting for clients.
void BM_StopWhileIdle(benchmark::State& state) {
  const fs::path path = temp_socket();
  hook_bridge::BridgeStats stats;
  for (auto _ : state) {
    auto server = hook_bridge::start_pipe_server([](const hook_wire::HookFrame&, bool) {}, options(path, stats));
    if (!server) {
      state.SkipWithError(server.error().message.c_str());
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto t0 = std::chrono::steady_clock::now();
    hook_bridge::stop_pipe_server(*server);
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  fs::remove_all(path.parent_path());
}
BENCHMARK(BM_StopWhileIdle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// One frame per connection, written with the hook program's client and deadline.
void BM_FramesOneAfterAnother(benchmark::State& state) {
  const fs::path path = temp_socket();
  hook_bridge::BridgeStats stats;
  std::atomic<std::uint64_t> handled{0};
  auto server = hook_bridge::start_pipe_server([&](const hook_wire::HookFrame&, bool) { ++handled; },
                                               options(path, stats));
  if (!server) {
    state.SkipWithError(server.error().message.c_str());
    return;
  }
  const auto sid = platform::windows::util::current_user_sid().value();
  const std::string line = R"({"at_ms":1,"record":{"hook_event_name":"Stop"},"runtime":"claude_code","v":1})" "\n";
  std::uint64_t missed = 0;
  for (auto _ : state)
    if (!platform::pipe::write_frame_before_deadline(path, sid, line, platform::pipe::kHookWriteDeadline)) ++missed;
  state.counters["missed_deadline"] = static_cast<double>(missed);
  state.SetItemsProcessed(state.iterations());
  hook_bridge::stop_pipe_server(*server);
  fs::remove_all(path.parent_path());
}
BENCHMARK(BM_FramesOneAfterAnother)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
