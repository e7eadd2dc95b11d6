// One status snapshot at level "usage" with 2,000 skills, 500 MCP server rows and 1,500
// usage buckets, given in reverse order so every list is sorted: the build (order,
// duplicates, caps, hash) and the text form of the request body.
#include <benchmark/benchmark.h>

#include "core/snapshot_model/writers.h"
#include "core/status_snapshot/build.h"

namespace {

status_snapshot::SnapshotSources make_sources() {
  status_snapshot::SnapshotSources s;
  s.collection_level = 3;
  s.agent_status = {1, true, snapshot_model::HealthState::healthy, snapshot_model::Coverage::active};
  s.os_version = "12";
  s.ai_inventory = status_snapshot::AiInventoryLists{};
  for (int i = 1999; i >= 0; --i) {
    s.ai_inventory->skills.push_back(assets::new_skill_row("claude-code", "skill-" + std::to_string(i), "user", {}, {},
                                                           {}, std::string(64, 'a' + i % 6), std::string(64, 'b')));
  }
  for (int i = 499; i >= 0; --i) {
    assets::McpServerRow m;
    m.client = i % 2 ? "claude-code" : "cursor";
    m.scope = "user";
    m.name = "server-" + std::to_string(i);
    m.transport = "stdio";
    m.command = "npx";
    m.package = "@example/server-" + std::to_string(i);
    m.env_keys = {"API_KEY", "HOME"};
    m.risk_flags = {"env_secret"};
    s.ai_inventory->mcp_servers.push_back(std::move(m));
  }
  for (int i = 1499; i >= 0; --i) {
    snapshot_model::UsageBucketRow r;
    r.tool = i % 3 ? "claude-code" : "codex-cli";
    r.account_key = std::string(64, 'c');
    r.model = "model-" + std::to_string(i % 7);
    r.bucket_start = "2026-01-" + std::to_string(10 + i / 100) + "T" + std::to_string(10 + i % 14) + ":00:00Z";
    r.input_tokens = 1000u + i;
    r.output_tokens = 200;
    r.requests = 3;
    s.usage_rows.push_back(std::move(r));
  }
  return s;
}

void BM_BuildAndWrite(benchmark::State& state) {
  const status_snapshot::SnapshotSources sources = make_sources();
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    status_snapshot::SnapshotSources s = sources;
    state.ResumeTiming();
    const auto snapshot = status_snapshot::build(std::move(s));
    std::string body;
    body.reserve(128);
    (void)snapshot_model::serialize_snapshot(snapshot, body);
    bytes = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildAndWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
