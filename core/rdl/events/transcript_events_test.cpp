#include "core/rdl/events/transcript_events.h"

#include <gtest/gtest.h>

namespace rdl::transcript_events {
namespace {

using mapping::MappingState;

TEST(SessionStarts, ClaudeCode) {
  auto ev = map_session_id_line(R"({"sessionId":"s1","timestamp":"2026-01-02T03:04:05.678Z","type":"user"})", "dev",
                                std::nullopt);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->event_type, "ai.session.started");
  EXPECT_EQ(ev->collector, "transcript.claude_code");
  EXPECT_EQ(ev->surface, Surface::desktop);
  EXPECT_EQ(ev->occurred_at_ms, 1767323045678);
  EXPECT_EQ(ev->session_id, "s1");
  EXPECT_EQ(ev->tool_slug, "claude-code");
  EXPECT_EQ(ev->provider, "anthropic");
  EXPECT_EQ(ev->dedupe_key, "s1:started:1767323045");
  EXPECT_FALSE(ev->account_email_domain);
  EXPECT_TRUE(ev->attributes.empty());
  ev = map_session_id_line(R"({"sessionId":"s1","timestamp":"2026-01-02T03:04:05Z"})", "dev", " Ann@Example.COM. ");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->account_email_domain, "example.com");
  EXPECT_FALSE(map_session_id_line(R"({"sessionId":"","timestamp":"2026-01-02T03:04:05Z"})", "dev", std::nullopt));
  EXPECT_FALSE(map_session_id_line(R"({"sessionId":"s1","timestamp":"tomorrow"})", "dev", std::nullopt));
  EXPECT_FALSE(map_session_id_line(R"({"session_id":"s1","timestamp":"2026-01-02T03:04:05Z"})", "dev", std::nullopt));
  EXPECT_FALSE(map_session_id_line(R"({"sessionId":"s1",)", "dev", std::nullopt));
}

TEST(SessionStarts, Codex) {
  const char* line = R"({"timestamp":"2025-09-01T10:00:00.000Z","type":"session_meta","payload":{"id":"r1"}})";
  auto ev = map_codex_session_meta(line, UsageTool::codex, "dev", std::nullopt);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->session_id, "r1");
  EXPECT_EQ(ev->provider, "openai");
  EXPECT_EQ(ev->tool_slug, "chatgpt");
  EXPECT_EQ(ev->collector, "transcript.codex");
  EXPECT_EQ(map_codex_session_meta(line, UsageTool::codex_cli, "dev", std::nullopt)->tool_slug, "codex-cli");
  EXPECT_FALSE(map_codex_session_meta(R"({"timestamp":"2025-09-01T10:00:00Z","type":"event_msg",
      "payload":{"id":"r1","note":"session_meta"}})",
                                      UsageTool::codex, "dev", std::nullopt));
  EXPECT_FALSE(map_codex_session_meta(R"({"timestamp":"2025-09-01T10:00:00Z","type":"session_meta","payload":{}})",
                                      UsageTool::codex, "dev", std::nullopt));
}

TEST(RuleMappers, ClaudeToolUseAndResult) {
  MappingState state;
  const char* result = R"({"type":"user","sessionId":"s1","promptId":"p1","timestamp":"2025-01-02T03:04:06Z",
      "message":{"content":[{"type":"tool_result","tool_use_id":"toolu_1","is_error":false}]}})";
  EXPECT_FALSE(map_claude_tool_use(result, state, "dev", std::nullopt, 1));  // call never seen
  const char* use = R"({"type":"assistant","sessionId":"s1","timestamp":"2025-01-02T03:04:05Z","apiBlockIndex":1,
      "message":{"model":"m","content":[{"type":"tool_use","id":"toolu_1","name":"Edit"}]}})";
  auto requested = map_claude_tool_use(use, state, "dev", "a@corp.example", 1);
  ASSERT_TRUE(requested);
  EXPECT_EQ(requested->event_type, "ai.tool_call.requested");
  EXPECT_EQ(requested->account_email_domain, "corp.example");
  EXPECT_EQ(requested->tool_slug, "claude-code");
  auto completed = map_claude_tool_use(result, state, "dev", std::nullopt, 1);
  ASSERT_TRUE(completed);
  EXPECT_EQ(completed->event_type, "ai.tool_call.completed");
  EXPECT_EQ(completed->attributes.at("gen_ai.tool.name"), "Edit");
  EXPECT_EQ(completed->attributes.at("morvenet.tool.category"), "file_edit");
  EXPECT_FALSE(completed->account_email_domain);
  // A user prompt line never yields a prompt event.
  const char* prompt = R"({"type":"user","sessionId":"s1","promptId":"p2","timestamp":"2025-01-02T03:04:05Z",
      "message":{"content":"mention \"tool_use in text"}})";
  EXPECT_FALSE(map_claude_tool_use(prompt, state, "dev", std::nullopt, 1));
  EXPECT_FALSE(map_claude_usage(prompt, state, "dev", std::nullopt, 1));
}

TEST(RuleMappers, ClaudeUsage) {
  MappingState state;
  const char* line = R"({"type":"assistant","sessionId":"s1","requestId":"req_1","timestamp":"2025-01-02T03:04:05Z",
      "message":{"model":"claude-sonnet-4","stop_reason":"end_turn","content":[{"type":"text"}],
                 "usage":{"input_tokens":1,"output_tokens":2}}})";
  auto ev = map_claude_usage(line, state, "dev", "x@y.example", 1);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->event_type, "ai.model_request.completed");
  EXPECT_EQ(ev->dedupe_key, "req_1");
  EXPECT_EQ(ev->account_email_domain, "y.example");
  EXPECT_FALSE(map_claude_usage(R"({"type":"assistant","message":{}})", state, "dev", std::nullopt, 1));  // no "usage"
}

TEST(RuleMappers, CodexFunctionCallsAndTokenCounts) {
  MappingState state;
  const char* call = R"({"timestamp":"2025-09-01T10:00:01Z","type":"response_item",
      "payload":{"type":"function_call","name":"shell","arguments":"{}","call_id":"call_1"}})";
  const char* output = R"({"timestamp":"2025-09-01T10:00:02Z","type":"response_item",
      "payload":{"type":"function_call_output","call_id":"call_1","output":"ok"}})";
  EXPECT_FALSE(map_codex_function_call(output, UsageTool::codex_cli, "r1", state, "dev", std::nullopt, 1));
  auto req = map_codex_function_call(call, UsageTool::codex, "r1", state, "dev", std::nullopt, 1);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->event_type, "ai.tool_call.requested");
  EXPECT_EQ(req->session_id, "r1");
  EXPECT_EQ(req->tool_slug, "chatgpt");
  EXPECT_EQ(req->attributes.at("morvenet.tool.category"), "shell_exec");
  auto done = map_codex_function_call(output, UsageTool::codex_cli, "r1", state, "dev", std::nullopt, 1);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->event_type, "ai.tool_call.completed");
  EXPECT_EQ(done->attributes.at("gen_ai.tool.name"), "shell");

  const char* tokens = R"({"timestamp":"2025-09-01T10:00:03.500Z","type":"event_msg","payload":{"type":"token_count",
      "info":{"last_token_usage":{"input_tokens":100,"cached_input_tokens":40,"output_tokens":7,"reasoning_output_tokens":3}}}})";
  auto mr = map_codex_token_count(tokens, UsageTool::codex_cli, "r1", "gpt-5-codex", state, "dev", std::nullopt, 1);
  ASSERT_TRUE(mr);
  EXPECT_EQ(mr->event_type, "ai.model_request.completed");
  EXPECT_EQ(mr->tool_slug, "codex-cli");
  EXPECT_EQ(mr->model, "gpt-5-codex");
  EXPECT_FALSE(mr->account_email_domain);
  EXPECT_EQ(mr->dedupe_key, "fb:dev:r1:1756720803500:gpt-5-codex:100:7");
  EXPECT_EQ(mr->quality.exactness, Exactness::partial);
  EXPECT_EQ(mr->attributes.at("gen_ai.usage.cache_read.input_tokens"), 40);
  EXPECT_FALSE(map_codex_token_count(R"({"type":"event_msg","payload":{"type":"token_count","info":null}})",
                                     UsageTool::codex_cli, "r1", std::nullopt, state, "dev", std::nullopt, 1));
}

TEST(RuleMappers, GeminiSession) {
  MappingState state;
  const char* header = R"({"sessionId":"g1","projectHash":"abc","startTime":"2025-09-01T10:00:00.000Z"})";
  auto events = map_gemini_session(header, std::nullopt, state, "dev", "a@b.example", 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event_type, "ai.session.started");
  EXPECT_EQ(events[0].session_id, "g1");
  EXPECT_EQ(events[0].dedupe_key, "g1:started:1756720800");
  EXPECT_EQ(events[0].account_email_domain, "b.example");
  const char* message = R"({"id":"m1","type":"gemini","timestamp":"2025-09-01T10:00:05Z","model":"gemini-2.5-pro",
      "tokens":{"input":10,"output":4},"toolCalls":[{"id":"c1","name":"glob","status":"success"}]})";
  events = map_gemini_session(message, "g1", state, "dev", std::nullopt, 1);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].attributes.at("morvenet.tool.category"), "search");
  EXPECT_TRUE(map_gemini_session(message, "g1", state, "dev", std::nullopt, 1).empty());
  EXPECT_TRUE(map_gemini_session(R"({"type":"user","content":"hi"})", "g1", state, "dev", std::nullopt, 1).empty());
}

TEST(UsageHourly, Buckets) {
  UsageBucket b;
  b.tool = UsageTool::claude_code;
  b.account_key = "acct";
  b.model = "claude-opus-4";
  b.bucket_start = 1741057200;  // 2025-03-04T03:00:00Z
  b.input_tokens = 10;
  b.cache_read_tokens = 20;
  b.cache_write_5m_tokens = 3;
  b.cache_write_1h_tokens = 4;
  b.output_tokens = 5;
  b.requests = 2;
  RdlEvent ev = build_usage_hourly_events(b, "dev", "u@corp.example", b.bucket_start + 1800);
  EXPECT_EQ(ev.event_type, "ai.usage.hourly");
  EXPECT_EQ(ev.collector, "transcript.claude_code");
  EXPECT_EQ(ev.occurred_at_ms, (b.bucket_start + 1800) * 1000);
  EXPECT_EQ(ev.attributes.at("gen_ai.usage.input_tokens"), 37);
  EXPECT_EQ(ev.attributes.at("gen_ai.usage.cache_write.input_tokens"), 7);
  EXPECT_EQ(ev.attributes.at("morvenet.usage.bucket_start"), "2025-03-04T03:00:00.000Z");
  EXPECT_EQ(ev.attributes.at("gen_ai.operation.name"), "chat");
  EXPECT_FALSE(ev.attributes.contains("gen_ai.usage.reasoning.output_tokens"));
  EXPECT_EQ(ev.dedupe_key, "dev|claude-code|acct|claude-opus-4|2025-03-04T03:00:00Z");
  EXPECT_TRUE(ev.id_from_dedupe_key);
  EXPECT_EQ(ev.tool_slug, "claude-code");
  EXPECT_EQ(ev.provider, "anthropic");
  EXPECT_EQ(ev.model, "claude-opus-4");
  EXPECT_EQ(ev.account_email_domain, "corp.example");
  EXPECT_EQ(build_usage_hourly_events(b, "dev", std::nullopt, b.bucket_start + 7200).occurred_at_ms,
            (b.bucket_start + 3600) * 1000);

  b.input_tokens = UINT64_MAX - 5;
  b.reasoning_tokens = 9;
  b.exactness = 2;
  b.tool = UsageTool::codex;
  b.legacy_slug = true;
  ev = build_usage_hourly_events(b, "dev", std::nullopt, b.bucket_start);
  EXPECT_EQ(ev.attributes.at("gen_ai.usage.input_tokens"), UINT64_MAX);
  EXPECT_EQ(ev.attributes.at("gen_ai.usage.reasoning.output_tokens"), 9);
  EXPECT_EQ(ev.tool_slug, "codex");
  EXPECT_EQ(ev.dedupe_key, "dev|codex|acct|claude-opus-4|2025-03-04T03:00:00Z");
  EXPECT_EQ(ev.quality.exactness, Exactness::none);
  EXPECT_EQ(ev.collector, "transcript.codex");
  b.tool = UsageTool::gemini;
  ev = build_usage_hourly_events(b, "dev", std::nullopt, b.bucket_start);
  EXPECT_EQ(ev.tool_slug, "gemini-cli");
  EXPECT_EQ(ev.attributes.at("gen_ai.operation.name"), "chat");
}

TEST(SetToolAndAccount, ReplacesBoth) {
  RdlEvent ev = envelope::new_event("ai.tool_call.completed", "c", Surface::desktop, 0);
  ev.tool_slug = "codex-cli";
  ev.account_email_domain = "old.example";
  ev = set_tool_and_account(std::move(ev), UsageTool::codex, std::nullopt);
  EXPECT_EQ(ev.tool_slug, "chatgpt");
  EXPECT_FALSE(ev.account_email_domain);
}

}  // namespace
}  // namespace rdl::transcript_events
