#include "core/rdl/mapping/engine.h"

#include <gtest/gtest.h>

#include "core/rdl/mapping/test_fixtures.h"

namespace rdl::mapping {
namespace {

using base::Json;
using testing::fixture_contract;

Json parse(std::string_view text) { return *base::parse_strict(text); }

const RuleFilter kAll = [](std::string_view) { return true; };

std::vector<std::string> types_of(const std::vector<MappedEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.event.event_type);
  return out;
}

// ---- rule conditions -------------------------------------------------------------------

TEST(RuleMatches, Conditions) {
  struct Case {
    const char* match;
    const char* record;
    std::optional<std::string> body;
    bool want;
  } cases[] = {
      {"{}", "{}", std::nullopt, true},
      {R"({"body":"x"})", "{}", "x", true},
      {R"({"body":"x"})", "{}", std::nullopt, false},
      {R"({"body":"x"})", "{}", "y", false},
      {R"({"body":1})", "{}", "1", false},
      {R"({"exists":"a"})", R"({"a":0})", std::nullopt, true},
      {R"({"exists":"a"})", R"({"a":false})", std::nullopt, true},
      {R"({"exists":"a"})", R"({"a":""})", std::nullopt, false},
      {R"({"exists":"a"})", R"({"a":null})", std::nullopt, false},
      {R"({"exists":"a"})", R"({})", std::nullopt, false},
      {R"({"exists":true})", R"({"true":1})", std::nullopt, false},
      {R"({"n":"first"})", R"({})", std::nullopt, true},
      {R"({"n":"first"})", R"({"n":0})", std::nullopt, true},
      {R"({"n":"first"})", R"({"n":1})", std::nullopt, false},
      {R"({"n":"first"})", R"({"n":"0"})", std::nullopt, false},
      {R"({"n":"first"})", R"({"n":0.0})", std::nullopt, false},
      {R"({"n":"string"})", R"({"n":"x"})", std::nullopt, true},
      {R"({"n":"string"})", R"({"n":["x"]})", std::nullopt, false},
      {R"({"n":"string"})", R"({})", std::nullopt, false},
      {R"({"n":1})", R"({"n":1})", std::nullopt, true},
      {R"({"n":1})", R"({"n":1.0})", std::nullopt, false},
      {R"({"n":true})", R"({"n":"true"})", std::nullopt, false},
      {R"({"a.b":"x","c":"y"})", R"({"a":{"b":"x"},"c":"y"})", std::nullopt, true},
      {R"({"a.b":"x","c":"y"})", R"({"a":{"b":"x"},"c":"z"})", std::nullopt, false},
  };
  for (const auto& c : cases) {
    Json rule = Json::object();
    rule["match"] = parse(c.match);
    EXPECT_EQ(rule_matches(rule, parse(c.record), c.body), c.want) << c.match << " on " << c.record;
  }
  EXPECT_FALSE(rule_matches(parse("{}"), parse("{}"), std::nullopt));
  EXPECT_FALSE(rule_matches(parse(R"({"match":[]})"), parse("{}"), std::nullopt));
}

// ---- engine behaviour over a small document ----------------------------------------------

const Json& fixture_doc() {
  static const Json d = parse(R"({
    "renames": {"rows": {"old.a": "new.a", "old.b": "new.a", "old.c": "kept"}},
    "otel": {
      "a_first": {"collector": "otel.a", "runtime": "ra", "source": "otel_log", "ignore": ["skip.me"],
        "rules": [{"id": "a1", "match": {"event.name": "hello"}, "event_type": "ai.session.started",
                   "attributes": {"new.a": "new.a", "kept": "kept", "old.a": "old.a"}},
                  {"id": "a2", "match": {"event.name": "nothing"}, "event_type": "not.registered", "attributes": {}}]},
      "b_second": {"collector": "otel.b", "runtime": "rb", "source": "otel_log",
        "rules": [{"id": "b1", "match": {"body": "skip.me"}, "event_type": "ai.session.started", "attributes": {}},
                  {"id": "b2", "match": {"event.name": "nothing"}, "event_type": "ai.session.started", "attributes": {}}]},
      "c_spans": {"collector": "otel.c", "runtime": "rc", "source": "otel_span",
        "rules": [{"id": "c1", "match": {"name": "span", "attributes.x": 1}, "event_type": "ai.session.started",
                   "envelope": {"occurred_at": "start_time", "session_id": "trace_id"},
                   "attributes": {"kept": "attributes.kept"}}]}
    },
    "hooks": {"rt": {"collector": "hook.rt", "runtime": "r", "rules": [
        {"id": "h1", "match": {"hook_event_name": "E"}, "event_type": "ai.session.started", "attributes": {}},
        {"id": "h2", "match": {"hook_event_name": "E"}, "event_type": "ai.session.ended", "attributes": {}}]},
      "empty": {"collector": "hook.e", "runtime": "e", "rules": []}},
    "transcripts": {"tr": {"collector": "t.c", "runtime": "tr", "rules": [
        {"id": "t1", "match": {"type": "a"}, "event_type": "ai.session.started", "attributes": {},
         "envelope": {"session_id": "__session__", "model": "__model__"}},
        {"id": "t2", "match": {"type": "a"}, "event_type": "ai.session.ended", "attributes": {}, "multi": true},
        {"id": 3, "match": {"type": "a"}, "event_type": "ai.session.ended", "attributes": {}, "multi": true},
        {"id": "t4", "match": {"type": "a"}, "event_type": "ai.session.ended", "attributes": {}, "multi": true,
         "foreach": "items", "once": {"join": [{"const": "x"}, "__item"]}}]}}
  })");
  return d;
}

const contract::ContractIndex& fixture_index() {
  static const contract::ContractIndex c =
      fixture_contract({"ai.session.started", "ai.session.ended"},
                       {{"new.a", "string"}, {"kept", "string"}, {"old.a", "string"}});
  return c;
}

Engine fixture() { return Engine{fixture_doc(), fixture_index()}; }

TEST(MapOtel, RenamesAddTargetsAndKeepSources) {
  OtelRecord rec;
  rec.attributes = parse(R"({"event.name":"hello","old.a":"A","old.b":"B","old.c":"C","kept":"own"})")
                       .get<Json::object_t>();
  MappingState state;
  auto ev = map_otel_record(fixture(), rec, state, "d", 1);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->runtime, "ra");
  EXPECT_EQ(base::dump_compact(Json(ev->event.attributes)), R"({"kept":"own","new.a":"A","old.a":"A"})");
}

TEST(MapOtel, IgnoreListsBlockOrderAndFirstRuleOutcome) {
  MappingState state;
  OtelRecord rec;
  rec.body = "skip.me";
  // a_first ignores the body; b_second maps it.
  auto ev = map_otel_record(fixture(), rec, state, "d", 1);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->event.collector, "otel.b");
  // An event.name attribute on the ignore list skips the block too.
  rec.body.reset();
  rec.attributes = parse(R"({"event.name":"skip.me"})").get<Json::object_t>();
  EXPECT_FALSE(map_otel_record(fixture(), rec, state, "d", 1));
  // a2 matches first but its type is unknown: no later block is tried.
  rec.attributes = parse(R"({"event.name":"nothing"})").get<Json::object_t>();
  EXPECT_FALSE(map_otel_record(fixture(), rec, state, "d", 1));
}

TEST(MapOtel, SpansSeeSpanFieldsAndAttributes) {
  MappingState state;
  OtelRecord span;
  span.name = "span";
  span.start_ms = 1700000000000;
  span.end_ms = 1700000000500;
  span.trace_id = "tr";
  span.span_id = "sp";
  span.parent_span_id = "pa";
  span.attributes = parse(R"({"x":1,"kept":"k","name":"shadowed"})").get<Json::object_t>();
  auto ev = map_otel_record(fixture(), span, state, "d", 1);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->event.collector, "otel.c");
  EXPECT_EQ(ev->event.occurred_at_ms, 1700000000000);
  EXPECT_EQ(ev->event.session_id, "tr");
  EXPECT_EQ(ev->event.trace_id, "tr");
  EXPECT_EQ(ev->event.span_id, "sp");
  EXPECT_EQ(ev->event.parent_span_id, "pa");
  EXPECT_EQ(ev->event.attributes.at("kept"), "k");
  // The same attributes as a log record find no rule: the span block takes spans only.
  OtelRecord log;
  log.attributes = span.attributes;
  EXPECT_FALSE(map_otel_record(fixture(), log, state, "d", 1));
}

TEST(MapOtel, NoDocumentNoEvent) {
  const Json null_doc;
  MappingState state;
  OtelRecord rec;
  rec.body = "skip.me";
  EXPECT_FALSE(map_otel_record(Engine{null_doc, fixture_index()}, rec, state, "d", 1));
  EXPECT_FALSE(map_hook_payload(Engine{null_doc, fixture_index()}, "rt", parse(R"({"hook_event_name":"E"})"), state,
                                "d", 1));
}

TEST(MapHook, FirstMatchingRuleOnly) {
  MappingState state;
  auto ev = map_hook_payload(fixture(), "rt", parse(R"({"hook_event_name":"E"})"), state, "d", 1);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->event.event_type, "ai.session.started");
  EXPECT_FALSE(map_hook_payload(fixture(), "rt", parse(R"({"hook_event_name":"F"})"), state, "d", 1));
  EXPECT_FALSE(map_hook_payload(fixture(), "empty", parse(R"({"hook_event_name":"E"})"), state, "d", 1));
  EXPECT_FALSE(map_hook_payload(fixture(), "nope", parse(R"({"hook_event_name":"E"})"), state, "d", 1));
}

TEST(MapTranscript, SelectionFilterItemsAndOnceKeys) {
  MappingState state;
  const Json line = parse(R"({"type":"a","items":["i1","i2","i1"]})");
  auto events = map_transcript_document(fixture(), "tr", line, "s", "m", state, "d", 1, kAll);
  // t1 first, then the multi rules t2 and t4 (the rule without a text id is never considered);
  // t4 yields one event per item whose once key is new.
  EXPECT_EQ(types_of(events), (std::vector<std::string>{"ai.session.started", "ai.session.ended",
                                                        "ai.session.ended", "ai.session.ended"}));
  EXPECT_EQ(events[0].event.session_id, "s");
  EXPECT_EQ(events[0].event.model, "m");
  EXPECT_TRUE(state.once_seen.contains("t4|x:i1"));
  // Again: the once keys are remembered.
  events = map_transcript_document(fixture(), "tr", line, std::nullopt, std::nullopt, state, "d", 1, kAll);
  EXPECT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[0].event.session_id);
  // A filter that refuses t1 makes t2 the first rule (selected once).
  RuleFilter no_t1 = [](std::string_view id) { return id != "t1"; };
  MappingState fresh;
  events = map_transcript_document(fixture(), "tr", line, std::nullopt, std::nullopt, fresh, "d", 1, no_t1);
  EXPECT_EQ(events.size(), 3u);
  // The one-event form applies the first rule alone.
  auto one = map_transcript_line(fixture(), "tr", line, std::nullopt, std::nullopt, fresh, "d", 1, no_t1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->event.event_type, "ai.session.ended");
  // Not an object, unknown runtime, no match.
  EXPECT_TRUE(map_transcript_document(fixture(), "tr", parse("[1]"), std::nullopt, std::nullopt, fresh, "d", 1, kAll).empty());
  EXPECT_TRUE(map_transcript_document(fixture(), "xx", line, std::nullopt, std::nullopt, fresh, "d", 1, kAll).empty());
  EXPECT_FALSE(map_transcript_line(fixture(), "tr", parse(R"({"type":"b"})"), std::nullopt, std::nullopt, fresh, "d", 1,
                                   kAll));
}

// ---- the carried document ----------------------------------------------------------------

TEST(CarriedDocument, HookEventNames) {
  EXPECT_EQ(hook_event_names("claude_code"), (std::vector<std::string>{"SessionStart", "SessionEnd", "UserPromptSubmit",
                                                                        "PreToolUse", "PostToolUse", "Stop"}));
  EXPECT_EQ(hook_event_names("codex"),
            (std::vector<std::string>{"SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse", "Stop",
                                      "PostCompact", "SubagentStart", "SubagentStop"}));
  EXPECT_EQ(hook_event_names("gemini_cli"), (std::vector<std::string>{"SessionStart", "SessionEnd", "BeforeAgent",
                                                                       "AfterAgent", "BeforeTool", "AfterTool",
                                                                       "AfterModel"}));
  EXPECT_EQ(hook_event_names("cursor"),
            (std::vector<std::string>{"sessionStart", "sessionEnd", "beforeSubmitPrompt", "preToolUse", "postToolUse",
                                      "beforeMCPExecution", "afterMCPExecution", "afterAgentResponse", "subagentStart",
                                      "subagentStop"}));
  EXPECT_EQ(hook_event_names("copilot"), (std::vector<std::string>{"sessionStart", "sessionEnd", "userPromptSubmitted",
                                                                    "preToolUse", "postToolUse"}));
  EXPECT_TRUE(hook_event_names("proxy").empty());
}

TEST(CarriedDocument, HookPayloads) {
  MappingState state;
  auto ev = map_hook_payload("claude_code",
                             parse(R"({"hook_event_name":"PostToolUse","tool_name":"Skill","tool_use_id":"toolu_1",
                                       "session_id":"s1","tool_input__skill":"pdf"})"),
                             state, "dev", 1000);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->event.event_type, "ai.tool_call.completed");
  EXPECT_EQ(ev->runtime, "claude-code");
  EXPECT_EQ(ev->event.collector, "hook.claude_code");
  EXPECT_EQ(ev->event.dedupe_key, "toolu_1");
  EXPECT_EQ(ev->event.attributes.at("gen_ai.tool.name"), "Skill");
  EXPECT_EQ(ev->event.attributes.at("morvenet.tool.kind"), "builtin");
  EXPECT_EQ(ev->event.attributes.at("morvenet.tool.category"), "other");

  ev = map_hook_payload("claude_code", parse(R"({"hook_event_name":"Stop","session_id":"s1"})"), state, "dev", 1000);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->event.event_type, "ai.response.completed");
  EXPECT_EQ(ev->event.session_id, "s1");
  EXPECT_EQ(ev->event.occurred_at_ms, 1000);

  ev = map_hook_payload("claude_code",
                        parse(R"({"hook_event_name":"UserPromptSubmit","session_id":"s1","prompt_id":"p1","prompt__len":42})"),
                        state, "dev", 1000);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->event.attributes.at("morvenet.prompt.length_chars"), 42);
  EXPECT_EQ(ev->event.dedupe_key, "s1:p1");

  ev = map_hook_payload("cursor",
                        parse(R"({"hook_event_name":"beforeMCPExecution","conversation_id":"c1","generation_id":"g1",
                                  "tool_name":"list_issues","url__host":"mcp.example.com","model":"m"})"),
                        state, "dev", 1000);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->event.attributes.at("morvenet.tool.mcp.url_host"), "mcp.example.com");
  EXPECT_EQ(ev->event.dedupe_key, "tc:c1:g1:list_issues:0");
  EXPECT_EQ(ev->event.model, "m");

  ev = map_hook_payload("gemini_cli",
                        parse(R"({"hook_event_name":"AfterModel","session_id":"g","timestamp":"2025-01-02T03:04:05Z",
                                  "llm_request.model":"gemini-2.5-pro",
                                  "llm_response.usageMetadata.candidatesTokenCount":10,
                                  "llm_response.usageMetadata.thoughtsTokenCount":5,
                                  "llm_response.candidates[0].finishReason":"STOP"})"),
                        state, "dev", 1000);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->event.attributes.at("gen_ai.usage.output_tokens"), 15);
  EXPECT_EQ(ev->event.model, "gemini-2.5-pro");
  EXPECT_EQ(ev->event.occurred_at_ms, 1735787045000);
  EXPECT_EQ(ev->event.quality.exactness, Exactness::partial);

  EXPECT_FALSE(map_hook_payload("codex", parse(R"({"hook_event_name":"PermissionRequest"})"), state, "dev", 1000));
}

TEST(CarriedDocument, OpenTelemetryRecords) {
  MappingState state;
  OtelRecord span;
  span.name = "chat gpt-4o";
  span.start_ms = 1700000001000;
  span.end_ms = 1700000002500;
  span.attributes = parse(R"({"gen_ai.operation.name":"chat","gen_ai.conversation.id":"conv",
                              "gen_ai.response.model":"gpt-4o","gen_ai.usage.prompt_tokens":11,
                              "copilot_chat.time_to_first_token":250})")
                        .get<Json::object_t>();
  span.resource = parse(R"({"service.name":"copilot-chat"})").get<Json::object_t>();
  auto ev = map_otel_record(span, state, "dev", 9);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->event.collector, "otel.copilot");
  EXPECT_EQ(ev->event.occurred_at_ms, 1700000002500);
  EXPECT_EQ(ev->event.session_id, "conv");
  EXPECT_EQ(ev->event.attributes.at("gen_ai.usage.input_tokens"), 11);  // through the renames
  EXPECT_EQ(ev->event.attributes.at("gen_ai.response.time_to_first_chunk"), 0.25);

  OtelRecord log;
  log.attributes = span.attributes;
  EXPECT_FALSE(map_otel_record(log, state, "dev", 9));

  OtelRecord codex;
  codex.body = "codex.api_request";
  codex.attributes = parse(R"({"event.name":"codex.api_request","conversation.id":"c"})").get<Json::object_t>();
  EXPECT_FALSE(map_otel_record(codex, state, "dev", 9));

  OtelRecord hook_start;
  hook_start.body = "claude_code.hook_execution_start";
  EXPECT_FALSE(map_otel_record(hook_start, state, "dev", 9));

  OtelRecord api;
  api.body = "claude_code.api_request";
  api.timestamp_ms = 1735787045000;
  api.attributes = parse(R"({"session.id":"s","model":"claude-sonnet-4","request_id":"req_1","input_tokens":10,
                             "cache_read_tokens":"100","cache_creation_tokens":5,"output_tokens":7,"ttft_ms":0,
                             "query_source":"agent_3","user.email":"Dev@Corp.Example"})")
                   .get<Json::object_t>();
  api.resource = parse(R"({"user.email":"other@elsewhere.example"})").get<Json::object_t>();
  ev = map_otel_record(api, state, "dev", 9);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->event.event_type, "ai.model_request.completed");
  EXPECT_EQ(ev->event.occurred_at_ms, 1735787045000);
  EXPECT_EQ(ev->event.attributes.at("gen_ai.usage.input_tokens"), 115);
  EXPECT_FALSE(ev->event.attributes.contains("gen_ai.response.time_to_first_chunk"));
  EXPECT_EQ(ev->event.attributes.at("morvenet.request.query_source"), "subagent");
  EXPECT_EQ(ev->event.dedupe_key, "req_1");
  EXPECT_EQ(ev->event.model, "claude-sonnet-4");
  EXPECT_EQ(ev->event.account_email_domain, "corp.example");
  api.attributes.erase("user.email");
  ev = map_otel_record(api, state, "dev", 9);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->event.account_email_domain, "elsewhere.example");
  api.resource["user.email"] = "no-at-sign";
  ev = map_otel_record(api, state, "dev", 9);
  ASSERT_TRUE(ev);
  EXPECT_FALSE(ev->event.account_email_domain);
}

TEST(CarriedDocument, ClaudeCodeAssistantLines) {
  const char* line = R"({"type":"assistant","sessionId":"s1","requestId":"req_9","timestamp":"2025-01-02T03:04:05.000Z",
      "message":{"id":"msg_1","model":"claude-opus-4","stop_reason":"tool_use",
                 "usage":{"input_tokens":3,"cache_read_input_tokens":100,"cache_creation_input_tokens":20,"output_tokens":9},
                 "content":[{"type":"tool_use","id":"toolu_1","name":"Bash","input":{}}]}})";
  struct Case {
    const char* api_block_index;  // nullptr: absent
    std::vector<std::string> want;
  } cases[] = {
      {nullptr, {"ai.model_request.completed", "ai.tool_call.requested"}},
      {"0", {"ai.model_request.completed", "ai.tool_call.requested"}},
      {"1", {"ai.tool_call.requested"}},
      {"0.0", {"ai.tool_call.requested"}},
  };
  for (const auto& c : cases) {
    Json record = parse(line);
    if (c.api_block_index) record["apiBlockIndex"] = parse(c.api_block_index);
    MappingState state;
    auto events = map_transcript_document("claude_code", record, std::nullopt, std::nullopt, state, "dev", 1, kAll);
    EXPECT_EQ(types_of(events), c.want) << (c.api_block_index ? c.api_block_index : "absent");
    if (c.want.size() == 2) {
      const RdlEvent& mr = events[0].event;
      EXPECT_EQ(mr.attributes.at("gen_ai.usage.input_tokens"), 123);
      EXPECT_EQ(base::dump_compact(mr.attributes.at("gen_ai.response.finish_reasons")), R"(["tool_use"])");
      EXPECT_EQ(mr.dedupe_key, "req_9");
      EXPECT_EQ(mr.model, "claude-opus-4");
      EXPECT_EQ(state.tool_names.at("toolu_1"), "Bash");
    }
  }
}

TEST(CarriedDocument, ToolResultsNeedTheirRememberedName) {
  MappingState state;
  const Json result = parse(R"({"type":"user","sessionId":"s1","promptId":"p1","timestamp":"2025-01-02T03:04:06Z",
      "message":{"content":[{"type":"tool_result","tool_use_id":"toolu_7","is_error":true}]}})");
  auto ev = map_transcript_line("claude_code", result, std::nullopt, std::nullopt, state, "dev", 1, kAll);
  ASSERT_TRUE(ev);
  EXPECT_FALSE(ev->event.attributes.contains("gen_ai.tool.name"));
  state.remember_tool_name("toolu_7", "Read");
  ev = map_transcript_line("claude_code", result, std::nullopt, std::nullopt, state, "dev", 1, kAll);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->event.event_type, "ai.tool_call.failed");
  EXPECT_EQ(ev->event.attributes.at("gen_ai.tool.name"), "Read");
  EXPECT_EQ(ev->event.attributes.at("morvenet.tool.success"), false);
  EXPECT_EQ(ev->event.attributes.at("morvenet.tool.category"), "file_read");
  EXPECT_EQ(ev->event.turn_id, "p1");
}

TEST(CarriedDocument, GeminiMessagesMapOnce) {
  const Json line = parse(R"({"id":"m1","type":"gemini","timestamp":"2025-01-02T03:04:05Z","model":"gemini-2.5-pro",
      "tokens":{"input":10,"output":4,"thoughts":2,"cached":1},
      "toolCalls":[{"id":"c1","name":"read_file","status":"success"},{"id":"c2","name":"run_shell_command","status":"error"},
                   {"id":"c3","name":"mcp__x__y","status":"cancelled"}]})");
  MappingState state;
  auto events = map_transcript_document("gemini_cli", line, "sess", std::nullopt, state, "dev", 1, kAll);
  EXPECT_EQ(types_of(events), (std::vector<std::string>{"ai.model_request.completed", "ai.tool_call.completed",
                                                        "ai.tool_call.failed", "ai.tool_call.failed"}));
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].event.attributes.at("gen_ai.usage.output_tokens"), 6);
  EXPECT_EQ(events[0].event.session_id, "sess");
  EXPECT_EQ(events[3].event.attributes.at("morvenet.tool.kind"), "mcp");
  EXPECT_TRUE(map_transcript_document("gemini_cli", line, "sess", std::nullopt, state, "dev", 1, kAll).empty());
  // Once the once-key table fills it is emptied, and the line maps again.
  for (std::size_t i = state.once_seen.size(); i < kStateTableLimit; ++i) state.insert_once("filler" + std::to_string(i));
  EXPECT_EQ(map_transcript_document("gemini_cli", line, "sess", std::nullopt, state, "dev", 1, kAll).size(), 4u);
}

}  // namespace
}  // namespace rdl::mapping

namespace rdl::mapping {
namespace {

Json nested(std::size_t depth) {
  Json v = 1;
  for (std::size_t i = 0; i < depth; ++i) v = Json::array({std::move(v)});
  return v;
}

TEST(OutsideValues, DepthBeyondTheStrictReadersLimitMapsNothing) {
  EXPECT_TRUE(within_depth(nested(128)));
  EXPECT_FALSE(within_depth(nested(129)));
  EXPECT_TRUE(within_depth(Json::object()));
  MappingState state;
  Json hook = Json::parse(R"({"hook_event_name":"E"})");
  hook["deep"] = nested(200);
  EXPECT_FALSE(map_hook_payload(fixture(), "rt", hook, state, "d", 1));
  hook["deep"] = nested(100);
  EXPECT_TRUE(map_hook_payload(fixture(), "rt", hook, state, "d", 1));
  OtelRecord rec;
  rec.body = "skip.me";
  rec.attributes["deep"] = nested(200);
  EXPECT_FALSE(map_otel_record(fixture(), rec, state, "d", 1));
  Json line = Json::parse(R"({"type":"a"})");
  line["deep"] = nested(200);
  EXPECT_TRUE(map_transcript_document(fixture(), "tr", line, std::nullopt, std::nullopt, state, "d", 1, kAll).empty());
  EXPECT_FALSE(map_transcript_line(fixture(), "tr", line, std::nullopt, std::nullopt, state, "d", 1, kAll));
}

}  // namespace
}  // namespace rdl::mapping
