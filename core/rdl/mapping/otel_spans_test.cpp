// Spans of the carried document: a span block maps the spans of its own tool only. Claude
// Code's trace export sends gen_ai spans of the same operations as Copilot Chat ("chat",
// "execute_tool"); only the resource's service.name tells them apart.
#include <gtest/gtest.h>

#include "core/rdl/contract.h"
#include "core/rdl/envelope.h"
#include "core/rdl/mapping/engine.h"

namespace rdl::mapping {
namespace {

using base::Json;

Json::object_t object(std::string_view text) { return base::parse_strict(text)->get<Json::object_t>(); }

OtelRecord span(std::string name, std::string_view attributes, std::string_view resource) {
  OtelRecord s;
  s.name = std::move(name);
  s.start_ms = 1735787044000;
  s.end_ms = 1735787045500;
  s.trace_id = "4bf92f3577b34da6a3ce929d0e0e4736";
  s.span_id = "00f067aa0ba902b7";
  s.parent_span_id = "b7ad6b7169203331";
  s.attributes = object(attributes);
  s.resource = object(resource);
  return s;
}

constexpr std::string_view kCopilotResource =
    R"({"service.name":"copilot-chat","service.version":"0.30.1","session.id":"vscode-window-1"})";
constexpr std::string_view kClaudeResource =
    R"({"service.name":"claude-code","service.version":"2.1.12","os.type":"linux","host.arch":"x64"})";

// Copilot Chat's spans as its OpenTelemetry export sends them.
OtelRecord copilot_chat(std::string_view resource = kCopilotResource) {
  return span("chat gpt-4o",
              R"({"gen_ai.operation.name":"chat","gen_ai.provider.name":"github","gen_ai.request.model":"gpt-4o",
                  "gen_ai.conversation.id":"conv-1","gen_ai.request.max_tokens":2048,
                  "gen_ai.response.id":"chatcmpl-abc123","gen_ai.response.model":"gpt-4o-2024-08-06",
                  "gen_ai.response.finish_reasons":["stop"],"gen_ai.usage.input_tokens":1500,
                  "gen_ai.usage.output_tokens":250,"copilot_chat.time_to_first_token":450,
                  "server.address":"api.github.com"})",
              resource);
}
OtelRecord copilot_tool(std::string_view resource = kCopilotResource) {
  return span("execute_tool read_file",
              R"({"gen_ai.operation.name":"execute_tool","gen_ai.tool.name":"read_file","gen_ai.tool.type":"function",
                  "gen_ai.tool.call.id":"call_abc123","gen_ai.conversation.id":"conv-1"})",
              resource);
}

// Claude Code's spans of one model request and one tool call (trace export on).
OtelRecord claude_llm_request(std::string_view resource = kClaudeResource) {
  return span("claude_code.llm_request",
              R"({"gen_ai.operation.name":"chat","gen_ai.system":"anthropic","gen_ai.request.model":"claude-sonnet-4-5",
                  "gen_ai.response.model":"claude-sonnet-4-5","gen_ai.response.id":"req_011CTest",
                  "gen_ai.conversation.id":"0b9e5a52-claude-session","session.id":"0b9e5a52-claude-session",
                  "gen_ai.usage.input_tokens":12,"gen_ai.usage.output_tokens":340,
                  "gen_ai.usage.cache_read_input_tokens":18000,"gen_ai.usage.cache_creation_input_tokens":2200,
                  "duration_ms":4100,"ttft_ms":900})",
              resource);
}
OtelRecord claude_tool(std::string_view resource = kClaudeResource) {
  return span("claude_code.tool",
              R"({"gen_ai.operation.name":"execute_tool","gen_ai.tool.name":"Bash","tool_name":"Bash",
                  "gen_ai.tool.call.id":"toolu_01Test","gen_ai.conversation.id":"0b9e5a52-claude-session",
                  "session.id":"0b9e5a52-claude-session","duration_ms":120})",
              resource);
}

// The carried document as it was before its span rules named their tool: the same rules
// without the service.name condition.
const Json& unscoped_doc() {
  static const Json d = [] {
    Json doc = load_doc();
    for (Json& rule : doc["otel"]["copilot"]["rules"]) rule["match"].erase("resource.service.name");
    return doc;
  }();
  return d;
}

Engine carried() { return Engine{load_doc(), contract::load()}; }
Engine unscoped() { return Engine{unscoped_doc(), contract::load()}; }

std::string envelope_text(const RdlEvent& ev) {
  EnvelopeStamp stamp;
  stamp.collector_version = "test";
  stamp.observed_at_ms = 1;
  return base::dump_compact(envelope::to_json_value(ev, stamp));
}

TEST(CopilotSpans, MapAsBeforeWithTheirServiceName) {
  struct Case {
    const char* what;
    OtelRecord record;
    const char* event_type;
    const char* dedupe_key;
  } cases[] = {
      {"chat", copilot_chat(), "ai.model_request.completed", "chatcmpl-abc123"},
      {"execute_tool", copilot_tool(), "ai.tool_call.completed", "call_abc123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MappingState state, before_state;
    auto ev = map_otel_record(carried(), c.record, state, "dev", 9);
    auto before = map_otel_record(unscoped(), c.record, before_state, "dev", 9);
    ASSERT_TRUE(ev);
    ASSERT_TRUE(before);
    EXPECT_EQ(envelope_text(ev->event), envelope_text(before->event));
    EXPECT_EQ(ev->runtime, "copilot");
    EXPECT_EQ(ev->event.event_type, c.event_type);
    EXPECT_EQ(ev->event.collector, "otel.copilot");
    EXPECT_EQ(ev->event.tool_slug, "copilot");
    EXPECT_EQ(ev->event.provider, "github.copilot");
    EXPECT_EQ(ev->event.session_id, "conv-1");
    EXPECT_EQ(ev->event.dedupe_key, c.dedupe_key);
    EXPECT_EQ(ev->event.occurred_at_ms, 1735787045500);
    EXPECT_EQ(ev->event.trace_id, "4bf92f3577b34da6a3ce929d0e0e4736");
    EXPECT_EQ(ev->event.parent_span_id, "b7ad6b7169203331");
  }
  MappingState state;
  auto chat = map_otel_record(carried(), copilot_chat(), state, "dev", 9);
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->event.model, "gpt-4o-2024-08-06");
  EXPECT_EQ(chat->event.attributes.at("gen_ai.usage.input_tokens"), 1500);
  EXPECT_EQ(chat->event.attributes.at("gen_ai.response.time_to_first_chunk"), 0.45);
  auto tool = map_otel_record(carried(), copilot_tool(), state, "dev", 9);
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->event.attributes.at("morvenet.tool.category"), "file_read");
}

TEST(CopilotSpans, SpansOfOtherSendersYieldNothing) {
  struct Case {
    const char* what;
    OtelRecord record;
  } cases[] = {
      {"claude code model request", claude_llm_request()},
      {"claude code tool call", claude_tool()},
      {"copilot shape, no resource", copilot_chat("{}")},
      {"copilot shape, resource without service.name", copilot_tool(R"({"service.version":"0.30.1"})")},
      {"copilot shape, claude-code service", copilot_chat(kClaudeResource)},
      {"copilot shape, unknown service", copilot_tool(R"({"service.name":"unknown_service:node"})")},
      {"service.name not a text", copilot_chat(R"({"service.name":["copilot-chat"]})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MappingState state;
    EXPECT_FALSE(map_otel_record(carried(), c.record, state, "dev", 9));
    EXPECT_TRUE(state.tool_names.empty());
  }
  // A service.name among the span's own attributes is not the resource's.
  OtelRecord own = copilot_chat("{}");
  own.attributes["service.name"] = "copilot-chat";
  MappingState state;
  EXPECT_FALSE(map_otel_record(carried(), own, state, "dev", 9));
}

// The fault the service.name condition removes: without it, Claude Code's model request
// span became a second model request attributed to Copilot, without the cache writes.
TEST(CopilotSpans, WithoutTheConditionClaudeSpansWereCopilotEvents) {
  MappingState state;
  auto ev = map_otel_record(unscoped(), claude_llm_request(), state, "dev", 9);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->event.tool_slug, "copilot");
  EXPECT_EQ(ev->event.session_id, "0b9e5a52-claude-session");
  EXPECT_FALSE(ev->event.attributes.contains("gen_ai.usage.cache_write.input_tokens"));
  EXPECT_FALSE(map_otel_record(carried(), claude_llm_request(), state, "dev", 9));
}

// Log records are seen as their attributes alone: no resource member is added to them.
TEST(CopilotSpans, LogRecordsKeepTheirView) {
  const Json doc = Json::parse(R"({"otel":{"logs":{"collector":"otel.l","runtime":"rl","source":"otel_log",
      "rules":[{"id":"l1","match":{"resource.service.name":"svc"},"event_type":"ai.session.started",
                "attributes":{}}]}}})");
  const Engine engine{doc, contract::load()};
  OtelRecord log;
  log.resource = object(R"({"service.name":"svc"})");
  MappingState state;
  EXPECT_FALSE(map_otel_record(engine, log, state, "dev", 9));
  log.attributes = object(R"({"resource.service.name":"svc"})");
  EXPECT_TRUE(map_otel_record(engine, log, state, "dev", 9));
}

}  // namespace
}  // namespace rdl::mapping
