// Emit throughput through the gate and the producer (events per second), admission alone,
// and the resident memory of a full queue (52,428,800 bytes of envelopes).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "app/pipeline/rdl/context.h"
#include "app/pipeline/rdl/emit.h"
#include "app/pipeline/rdl/queue_files.h"
#include "core/rdl/envelope.h"
#include "core/rdl/producer/limits.h"
#include "core/rdl/producer/snapshot.h"

namespace {

// A tool-call event as the hook bridge emits it: a dozen attributes, about 700 bytes of
// envelope.
rdl::RdlEvent typical_event(std::int64_t at_ms) {
  using namespace rdl::envelope;
  rdl::RdlEvent ev = new_event("ai.tool_call.completed", "hook.claude_code", rdl::Surface::cli, at_ms);
  ev = with_str_attr(std::move(ev), "gen_ai.tool.name", "Bash");
  ev = with_str_attr(std::move(ev), "gen_ai.tool.call.id", "toolu_01ABCDEF0123456789abcdef");
  ev = with_str_attr(std::move(ev), "gen_ai.operation.name", "execute_tool");
  ev = with_str_attr(std::move(ev), "morvenet.agent.type", "claude_code");
  ev = with_i64_attr(std::move(ev), "morvenet.timing.duration_ms", 1234);
  ev = with_str_attr(std::move(ev), "error.type", "none");
  ev.session_id = "5f0c7a8e-1b2d-4c3e-9f80-112233445566";
  ev.turn_id = "turn-42";
  ev.tool_slug = "claude-code";
  ev.provider = "anthropic";
  ev.model = "claude-sonnet-4";
  return ev;
}

void install_in_memory_pipeline() {
  rdl::PipelineServices s;
  s.state_dir = [] { return std::optional<std::filesystem::path>(); };  // queue in memory
  s.device_id = [] { return std::optional<std::string>("dev-bench"); };
  s.org_id = [] { return std::optional<std::string>("org-bench"); };
  rdl::install_services(std::move(s));
  rdl::RedactionPolicy policy;
  policy.level = 4;
  rdl::store_redaction_policy(policy);
  rdl::set_account_flag(1);
  rdl::RdlFlags flags;
  flags.rdl_ingest = true;
  flags.flags["hooks"] = true;
  rdl::apply_policy_flags(flags);
}

void empty_queue() {
  auto lock = rdl::lock_slot();
  if (auto* p = lock.producer()) {
    p->events.clear();
    p->queued_bytes = 0;
    p->journal_pending.clear();
  }
}

// rdl::emit end to end: flags, try-lock, gate, identity, envelope, queue.
void BM_EmitThroughGateAndProducer(benchmark::State& state) {
  install_in_memory_pipeline();
  rdl::RdlEvent proto = typical_event(1'700'000'000'000);
  std::size_t n = 0;
  for (auto _ : state) {
    auto outcome = rdl::emit(proto);
    benchmark::DoNotOptimize(outcome);
    if (++n % 20'000 == 0) {
      state.PauseTiming();
      empty_queue();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  rdl::reset_queue();
}
BENCHMARK(BM_EmitThroughGateAndProducer);

// Admission alone (no flags test, no mutex), the same event.
// Admits copies of one typical event, emptying the queue every 20,000 events (untimed) so
// that no run reaches the queue's bound.
void enqueue_typical_events(benchmark::State& state, rdl::producer::Producer& p) {
  rdl::RdlEvent proto = typical_event(1'700'000'000'000);
  std::size_t n = 0;
  for (auto _ : state) {
    auto outcome = rdl::producer::enqueue(p, proto, 1'700'000'000'000);
    benchmark::DoNotOptimize(outcome);
    if (++n % 20'000 == 0) {
      state.PauseTiming();
      p.events.clear();
      p.queued_bytes = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_EnqueueOnly(benchmark::State& state) {
  rdl::producer::Producer p = rdl::producer::new_producer({"org", "dev"}, {}, {});
  p.flags.rdl_ingest = true;
  p.flags.flags["hooks"] = true;
  p.redaction_policy.level = 4;
  p.account_classifier = std::make_shared<rdl::OrgDomainClassifier>(true, std::set<std::string, std::less<>>{}, 1);
  enqueue_typical_events(state, p);
}
BENCHMARK(BM_EnqueueOnly);

rdl::producer::GateResult pass_gate(rdl::RdlEvent ev, const rdl::RedactionPolicy&, const rdl::AccountClassifier*,
                                    const rdl::PathSalt&) {
  return ev;
}

// Admission with a gate that keeps every event unchanged: the producer's own share.
void BM_EnqueueWithoutGate(benchmark::State& state) {
  rdl::producer::Producer p = rdl::producer::new_producer({"org", "dev"}, {}, {});
  p.flags.rdl_ingest = true;
  p.flags.flags["hooks"] = true;
  p.gate = pass_gate;
  enqueue_typical_events(state, p);
}
BENCHMARK(BM_EnqueueWithoutGate);

// Admission into a full queue: every event evicts the oldest one.
void BM_EnqueueAtFullQueue(benchmark::State& state) {
  rdl::producer::Producer p = rdl::producer::new_producer({"org", "dev"}, {}, {});
  p.flags.rdl_ingest = true;
  p.flags.flags["hooks"] = true;
  p.gate = pass_gate;
  std::int64_t t = 1'700'000'000'000;
  while (p.dropped_total == 0) {
    rdl::producer::enqueue(p, typical_event(t), t);
    ++t;
  }
  p.overflow_events_queued = 1;  // keep the overflow report out of the measurement
  rdl::RdlEvent proto = typical_event(t);
  for (auto _ : state) {
    auto outcome = rdl::producer::enqueue(p, proto, t);
    benchmark::DoNotOptimize(outcome);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["evicted"] = static_cast<double>(p.dropped_total);
}
BENCHMARK(BM_EnqueueAtFullQueue);

std::uint64_t rss_bytes() {
  std::ifstream in("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  in >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Fills a producer up to its bound and reports what the full queue costs in memory, and
// how long its snapshot takes to seal and to open again.
void BM_FullQueueMemory(benchmark::State& state) {
  for (auto _ : state) {
    ::malloc_trim(0);
    std::uint64_t rss_before = rss_bytes();
    std::uint64_t heap_before = ::mallinfo2().uordblks;
    auto p = std::make_unique<rdl::producer::Producer>(rdl::producer::new_producer({"org", "dev"}, {}, {}));
    p->flags.rdl_ingest = true;
    p->flags.flags["hooks"] = true;
    p->redaction_policy.level = 4;
    p->account_classifier = std::make_shared<rdl::OrgDomainClassifier>(true, std::set<std::string, std::less<>>{}, 1);
    std::int64_t t = 1'700'000'000'000;
    while (p->dropped_total == 0) {
      rdl::producer::enqueue(*p, typical_event(t), t);
      ++t;
    }
    std::uint64_t rss_full = rss_bytes();
    std::uint64_t heap_full = ::mallinfo2().uordblks;
    state.counters["queued_bytes"] = static_cast<double>(p->queued_bytes);
    state.counters["events"] = static_cast<double>(p->events.size());
    state.counters["rss_delta_bytes"] = static_cast<double>(rss_full - rss_before);
    state.counters["heap_delta_bytes"] = static_cast<double>(heap_full - heap_before);
    state.counters["heap_per_queued_byte"] = static_cast<double>(heap_full - heap_before) / static_cast<double>(p->queued_bytes);

    rdl::QueueKey key{};
    key.fill(3);
    rdl::QueueCipher cipher(key);
    auto t0 = std::chrono::steady_clock::now();
    rdl::Bytes sealed = rdl::producer::seal_snapshot(*p, cipher);
    auto t1 = std::chrono::steady_clock::now();
    auto reopened = rdl::producer::from_snapshot(sealed, cipher, {}, {"org", "dev"});
    auto t2 = std::chrono::steady_clock::now();
    state.counters["snapshot_bytes"] = static_cast<double>(sealed.size());
    state.counters["seal_ms"] = std::chrono::duration<double, std::milli>(t1 - t0).count();
    state.counters["open_ms"] = std::chrono::duration<double, std::milli>(t2 - t1).count();
    state.counters["reopened_events"] = reopened ? static_cast<double>(reopened->events.size()) : -1;
  }
}
BENCHMARK(BM_FullQueueMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
