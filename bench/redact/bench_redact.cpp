// Gate and scrub time of a typical 4 KiB attribute map and of one 64 KiB string.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/rdl/account_class.h"
#include "core/rdl/redact/gate.h"
#include "core/rdl/redact/prepare.h"

namespace {

using namespace rdl::redact;

const PathSalt kSalt{std::string(64, 'a'), std::nullopt};

RedactionPolicy activity_policy() {
  RedactionPolicy p;
  p.level = 4;
  return p;
}

const rdl::OrgDomainClassifier& classifier() {
  static const rdl::OrgDomainClassifier c(true, {"corp.example"}, 0);
  return c;
}

// Prose-like text of English words, numbers and punctuation.
std::string words(std::size_t bytes, unsigned seed) {
  static const char* kWords[] = {"the", "build", "failed", "because", "kernel", "module", "config", "parser",
                                 "returns", "error", "while", "reading", "file", "request", "response", "server",
                                 "client", "tokens", "model", "agent", "tool", "call", "completed", "json",
                                 "value", "status", "index", "array", "object", "string", "number", "retry",
                                 "timeout", "cache", "layer", "debug", "trace", "event", "queue", "thread"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < bytes) {
    s += kWords[rng() % 40];
    s += (rng() % 7 == 0) ? ", " : " ";
    if (rng() % 11 == 0) s += std::to_string(rng() % 1000) + " ";
  }
  s.resize(bytes);
  return s;
}

// A tool-call event whose attribute map is about 4 KiB of JSON: identifiers, counters, a
// tool target with paths and a command line, and an error text with a path and a token.
rdl::RdlEvent typical_event() {
  rdl::RdlEvent e = rdl::envelope::new_event("ai.tool_call.completed", "claude_code", rdl::Surface::cli, 1'700'000'000'000);
  e.account_email_domain = "corp.example";
  e.session_id = "6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f";
  e.tool_slug = "claude-code";
  e.model = "claude-sonnet-4";
  auto& a = e.attributes;
  a["gen_ai.tool.call.id"] = "toolu_01A09q90qw90lq917835lq9";
  a["gen_ai.tool.name"] = "Bash";
  a["mcp.method.name"] = "tools/call";
  a["mcp.session.id"] = "9aB3xY7kLm2Qw8Rt5Zp1Vn4Hs6Jd0FgUe3Ci8Ko";
  a["morvenet.hook.blocking"] = false;
  a["morvenet.timing.duration_ms"] = 1834;
  a["morvenet.tool.category"] = "shell";
  a["morvenet.tool.decision"] = "allow";
  a["morvenet.tool.input_size_bytes"] = 2211;
  a["morvenet.tool.kind"] = "builtin";
  a["morvenet.tool.mcp.transport"] = "stdio";
  a["morvenet.tool.success"] = false;
  a["morvenet.tool.target"] = base::Json{
      {"command", "cd /home/ann/src/project && make -j8 test 2>&1 | tee /tmp/build.log; git push https://ann:ghp_abcdefghijklmnopqrstuvwxyz0123456789@github.com/x/y"},
      {"cwd", "/home/ann/src/project"},
      {"files", base::Json::array({"/home/ann/src/project/src/main.cpp", "/home/ann/src/project/src/parser.cpp",
                                   "/home/ann/src/project/include/parser.h", "C:\\Users\\ann\\notes.txt"})},
      {"description", words(1200, 2)},
      {"url_host", "github.com"}};
  a["error.type"] = "command exited 2: " + words(1500, 1) + " see /var/log/build/output.log Bearer abcdefghijklmnopqrstuvwxyz0123";
  return e;
}

rdl::RdlEvent long_string_event() {
  rdl::RdlEvent e = rdl::envelope::new_event("ai.tool_call.completed", "claude_code", rdl::Surface::cli, 1'700'000'000'000);
  e.account_email_domain = "corp.example";
  e.attributes["error.type"] = words(65536, 3);
  return e;
}

void report_size(benchmark::State& state, const rdl::RdlEvent& e) {
  state.counters["attribute_bytes"] = static_cast<double>(base::dump_compact(base::Json(e.attributes)).size());
}

void BM_Gate_4KiB_Map(benchmark::State& state) {
  (void)prepare();
  const rdl::RdlEvent e = typical_event();
  report_size(state, e);
  for (auto _ : state) {
    auto r = gate_event(e, activity_policy(), &classifier(), kSalt);
    benchmark::DoNotOptimize(r);
  }
}

void BM_Scrub_4KiB_Map(benchmark::State& state) {
  (void)prepare();
  const rdl::RdlEvent e = typical_event();
  report_size(state, e);
  for (auto _ : state) {
    rdl::Attributes attrs = e.attributes;
    auto r = redact_attribute_map(kSalt, attrs, rdl::CollectionLevel::activity);
    benchmark::DoNotOptimize(r);
  }
}

void BM_Gate_64KiB_String(benchmark::State& state) {
  (void)prepare();
  const rdl::RdlEvent e = long_string_event();
  report_size(state, e);
  for (auto _ : state) {
    auto r = gate_event(e, activity_policy(), &classifier(), kSalt);
    benchmark::DoNotOptimize(r);
  }
}

void BM_Scrub_64KiB_String(benchmark::State& state) {
  (void)prepare();
  const rdl::RdlEvent e = long_string_event();
  report_size(state, e);
  for (auto _ : state) {
    rdl::Attributes attrs = e.attributes;
    auto r = redact_attribute_map(kSalt, attrs, rdl::CollectionLevel::activity);
    benchmark::DoNotOptimize(r);
  }
}

// The copy of the event that every gate iteration makes, for reference.
void BM_Copy_4KiB_Event(benchmark::State& state) {
  const rdl::RdlEvent e = typical_event();
  for (auto _ : state) {
    rdl::RdlEvent c = e;
    benchmark::DoNotOptimize(c);
  }
}

}  // namespace

BENCHMARK(BM_Gate_4KiB_Map)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scrub_4KiB_Map)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Gate_64KiB_String)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scrub_64KiB_String)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Copy_4KiB_Event)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
