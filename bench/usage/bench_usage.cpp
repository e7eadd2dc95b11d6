// The usage collector's first scan of a generated tree of about 200 MiB of Claude Code and
// Codex session lines (a tenth of them with usage), in bytes and lines per second, and the
// heap held by a ledger with 150,000 de-duplication keys.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

void BM_FirstScan(benchmark::State& state) {
  const Tree& t = tree();
  const fs::path cp = t.root / "cp.json";
  auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  for (auto _ : state) {
    fs::remove(cp);
    auto c = usage_collector::open_ledger(t.root, cp, {}, none);
    for (int i = 0; i < 100; ++i) {
      auto r = usage_collector::scan_logs(c, kNow, nullptr, nullptr);
      if (!r || !r->more_pending) break;
    }
    benchmark::DoNotOptimize(c.ledger.buckets.size());
  }
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(t.bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(t.lines), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["tree_MiB"] = static_cast<double>(t.bytes) / (1 << 20);
}
BENCHMARK(BM_FirstScan)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LedgerOf150000Keys(benchmark::State& state) {
  for (auto _ : state) {
    malloc_trim(0);
    const auto before = mallinfo2().uordblks;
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
      const auto after = mallinfo2().uordblks;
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
