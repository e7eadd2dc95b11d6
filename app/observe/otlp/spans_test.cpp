// Trace exports through the real receiver: Claude Code's spans carry the same gen_ai
// operation names as Copilot Chat's, and must never become Copilot events; one Claude
// Code model request counts once across its log and trace exports.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/observe/otlp/pb_encoder.h"
#include "app/observe/otlp/receiver.h"
#include "app/observe/otlp/test_support.h"
#include "core/logging/logging.h"

namespace otlp {
namespace {

using base::Json;

// One span of an export, encoded as JSON or protobuf alike.
struct SpanSpec {
  std::string name;
  std::vector<std::pair<std::string, Json>> attributes;  // texts, integers, arrays of texts
};

struct ExportSpec {
  std::vector<std::pair<std::string, std::string>> resource;
  std::vector<SpanSpec> spans;
};

constexpr std::uint64_t kStartNs = 1'735'787'044'000'000'000;
constexpr std::uint64_t kEndNs = 1'735'787'045'500'000'000;

Json any_json(const Json& v) {
  if (v.is_string()) return Json{{"stringValue", v}};
  if (v.is_number_integer()) return Json{{"intValue", std::to_string(v.get<std::int64_t>())}};
  Json values = Json::array();
  for (const Json& e : v) values.push_back(any_json(e));
  return Json{{"arrayValue", Json{{"values", values}}}};
}

pb::Msg any_pb(const Json& v) {
  if (v.is_string()) return pb::any_string(v.get<std::string>());
  if (v.is_number_integer()) return pb::any_int(v.get<std::int64_t>());
  std::vector<pb::Msg> values;
  for (const Json& e : v) values.push_back(any_pb(e));
  return pb::any_array(values);
}

std::string hex_id(std::size_t i, std::size_t bytes) {
  std::string id(bytes * 2, '0');
  id.back() = static_cast<char>('1' + i);
  id.front() = 'a';
  return id;
}
std::string raw_id(std::size_t i, std::size_t bytes) {
  std::string id(bytes, '\0');
  id.back() = static_cast<char>(1 + i);
  id.front() = '\xaa';
  return id;
}

std::string traces_json(const ExportSpec& e) {
  Json resource = Json::array();
  for (const auto& [k, v] : e.resource) resource.push_back(Json{{"key", k}, {"value", any_json(v)}});
  Json spans = Json::array();
  for (std::size_t i = 0; i < e.spans.size(); ++i) {
    Json attrs = Json::array();
    for (const auto& [k, v] : e.spans[i].attributes) attrs.push_back(Json{{"key", k}, {"value", any_json(v)}});
    spans.push_back(Json{{"traceId", hex_id(0, 16)},
                         {"spanId", hex_id(i, 8)},
                         {"name", e.spans[i].name},
                         {"kind", 3},
                         {"startTimeUnixNano", std::to_string(kStartNs)},
                         {"endTimeUnixNano", std::to_string(kEndNs)},
                         {"attributes", attrs}});
  }
  Json scope = Json{{"scope", Json{{"name", "exporter"}}}, {"spans", spans}};
  Json entry = Json{{"resource", Json{{"attributes", resource}}}, {"scopeSpans", Json::array({scope})}};
  return base::dump_compact(Json{{"resourceSpans", Json::array({entry})}});
}

std::string traces_pb(const ExportSpec& e) {
  std::vector<pb::Msg> resource;
  for (const auto& [k, v] : e.resource) resource.push_back(pb::kv(k, pb::any_string(v)));
  std::vector<pb::Msg> spans;
  for (std::size_t i = 0; i < e.spans.size(); ++i) {
    pb::Span s;
    s.trace_id = raw_id(0, 16);
    s.span_id = raw_id(i, 8);
    s.name = e.spans[i].name;
    s.start_ns = kStartNs;
    s.end_ns = kEndNs;
    for (const auto& [k, v] : e.spans[i].attributes) s.attributes.push_back(pb::kv(k, any_pb(v)));
    spans.push_back(pb::span(s));
  }
  return pb::request({pb::resource_entry(pb::resource(resource), {pb::scope(spans)})});
}

// Claude Code with trace export on: one model request and the tool call it asked for.
const ExportSpec& claude_code_traces() {
  static const ExportSpec e{
      {{"service.name", "claude-code"}, {"service.version", "2.1.12"}, {"os.type", "linux"}},
      {{"claude_code.llm_request",
        {{"gen_ai.operation.name", "chat"},
         {"gen_ai.system", "anthropic"},
         {"gen_ai.request.model", "claude-sonnet-4"},
         {"gen_ai.response.model", "claude-sonnet-4"},
         {"gen_ai.response.id", "req_1"},
         {"gen_ai.conversation.id", "claude-session-1"},
         {"session.id", "claude-session-1"},
         {"gen_ai.usage.input_tokens", 10},
         {"gen_ai.usage.output_tokens", 7},
         {"gen_ai.usage.cache_read_input_tokens", 1800},
         {"gen_ai.usage.cache_creation_input_tokens", 220}}},
       {"claude_code.tool",
        {{"gen_ai.operation.name", "execute_tool"},
         {"gen_ai.tool.name", "Bash"},
         {"gen_ai.tool.call.id", "toolu_1"},
         {"gen_ai.conversation.id", "claude-session-1"},
         {"session.id", "claude-session-1"}}}}};
  return e;
}

// Copilot Chat's export: one LLM call and one tool run.
const ExportSpec& copilot_chat_traces() {
  static const ExportSpec e{
      {{"service.name", "copilot-chat"}, {"service.version", "0.30.1"}, {"session.id", "vscode-window-1"}},
      {{"chat gpt-4o",
        {{"gen_ai.operation.name", "chat"},
         {"gen_ai.provider.name", "github"},
         {"gen_ai.request.model", "gpt-4o"},
         {"gen_ai.conversation.id", "conv-1"},
         {"gen_ai.response.id", "chatcmpl-abc123"},
         {"gen_ai.response.model", "gpt-4o-2024-08-06"},
         {"gen_ai.response.finish_reasons", Json::array({"stop"})},
         {"gen_ai.usage.input_tokens", 1500},
         {"gen_ai.usage.output_tokens", 250},
         {"copilot_chat.time_to_first_token", 450}}},
       {"execute_tool read_file",
        {{"gen_ai.operation.name", "execute_tool"},
         {"gen_ai.tool.name", "read_file"},
         {"gen_ai.tool.type", "function"},
         {"gen_ai.tool.call.id", "call_abc123"},
         {"gen_ai.conversation.id", "conv-1"}}}}};
  return e;
}

struct Post {
  const char* path;
  const char* content_type;
  std::string body;
};

Post json_traces(const ExportSpec& e) { return {"/v1/traces", "application/json", traces_json(e)}; }
Post pb_traces(const ExportSpec& e) { return {"/v1/traces", "application/x-protobuf", traces_pb(e)}; }
Post claude_api_request_log() { return {"/v1/logs", "application/json", testing::api_request_json("req_1")}; }

// (event type, tool slug, dedupe key) of one emitted event.
using Seen = std::tuple<std::string, std::string, std::string>;

class SpanExports : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = std::make_shared<logging::CapturingSink>();
    logging::install(sink);
  }
  void TearDown() override { logging::uninstall(); }

  // Posts each request to a fresh receiver and returns what it emitted.
  std::vector<Seen> run(const std::vector<Post>& posts) {
    testing::FakeNeighbours n;
    Supervisor::Options o;
    o.bind = [](std::uint16_t) { return loopback_bind(0); };
    Supervisor sup(n.ports(), std::move(o));
    sup.cycle();
    auto shared = sup.shared();
    EXPECT_TRUE(shared);
    if (!shared) return {};
    for (const Post& p : posts) {
      const std::string answer =
          testing::exchange(shared->port, testing::post(shared->port, p.path, p.content_type, p.body));
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << p.path << ": " << answer;
      EXPECT_TRUE(testing::wait_until([&] { return shared->in_flight.load() == 0; }));
    }
    std::vector<Seen> seen;
    for (const rdl::RdlEvent& ev : n.events())
      seen.emplace_back(ev.event_type, ev.tool_slug.value_or(""), ev.dedupe_key.value_or(""));
    return seen;
  }

  std::shared_ptr<logging::CapturingSink> sink;
};

TEST_F(SpanExports, EachToolsSpansMapAsItsOwn) {
  const std::vector<Seen> copilot = {{"ai.model_request.completed", "copilot", "chatcmpl-abc123"},
                                     {"ai.tool_call.completed", "copilot", "call_abc123"}};
  const std::vector<Seen> claude_once = {{"ai.model_request.completed", "claude-code", "req_1"}};
  struct Case {
    const char* what;
    std::vector<Post> posts;
    std::vector<Seen> want;
  } cases[] = {
      {"claude code traces, json", {json_traces(claude_code_traces())}, {}},
      {"claude code traces, protobuf", {pb_traces(claude_code_traces())}, {}},
      {"copilot chat traces, json", {json_traces(copilot_chat_traces())}, copilot},
      {"copilot chat traces, protobuf", {pb_traces(copilot_chat_traces())}, copilot},
      {"claude code log then json traces of the same request",
       {claude_api_request_log(), json_traces(claude_code_traces())}, claude_once},
      {"claude code protobuf traces then the log of the same request",
       {pb_traces(claude_code_traces()), claude_api_request_log()}, claude_once},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c.posts), c.want);
  }
}

}  // namespace
}  // namespace otlp
