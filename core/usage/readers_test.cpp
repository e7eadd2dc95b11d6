#include "core/usage/readers.h"

#include <gtest/gtest.h>

namespace usage {
namespace {

constexpr const char* kTs = "2023-11-14T22:13:20Z";  // 1,700,000,000

std::string claude(std::string usage, std::string extra = "", std::string type = "assistant",
                   std::string model = "claude-sonnet-4-5") {
  return R"({"type":")" + type + R"(","requestId":"req_1","timestamp":")" + kTs +
         R"(","message":{"id":"msg_1","model":")" + model + R"(","usage":)" + usage + "}" + extra + "}";
}

TEST(TranscriptReadersKeys, DedupeKeysAndFingerprint) {
  struct Case {
    const char* text;
    std::uint64_t key;
  } cases[] = {
      {"gemini:abc", 15963520953085439232ull},
      {"claude:msg_1:req_1", 4075442590680868009ull},
      {"codex:r:resp_1", 6097252051023538726ull},
      {"codex:c::1234", 17979759139144545927ull},
  };
  for (const auto& c : cases) EXPECT_EQ(dedupe_key_of(c.text), c.key) << c.text;
  EXPECT_EQ(short_sha256_hex(""), "e3b0c44298fc1c14");
  EXPECT_TRUE(str_contains("\"usage\"", R"(x"usage"y)"));
  EXPECT_FALSE(str_contains("\"usage\"", "usage"));
}

TEST(TranscriptReadersClaude, CountersAndCacheWriteSplit) {
  struct Case {
    const char* name;
    std::string usage;
    std::uint64_t in, out, read, w5, w1, reasoning;
  } cases[] = {
      {"split accounts for less", R"({"cache_creation_input_tokens":100,"cache_creation":{"ephemeral_5m_input_tokens":30,"ephemeral_1h_input_tokens":50}})", 0, 0, 0, 50, 50, 0},
      {"split above the total", R"({"cache_creation_input_tokens":100,"cache_creation":{"ephemeral_5m_input_tokens":30,"ephemeral_1h_input_tokens":90}})", 0, 0, 0, 30, 90, 0},
      {"no split", R"({"cache_creation_input_tokens":100})", 0, 0, 0, 100, 0, 0},
      {"all kinds", R"({"input_tokens":3,"output_tokens":40,"cache_read_input_tokens":500,"output_tokens_details":{"thinking_tokens":12}})", 3, 40, 500, 0, 0, 12},
      {"null members", R"({"input_tokens":3,"output_tokens":null,"cache_creation":null})", 3, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = parse_claude_line(claude(c.usage));
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->input_tokens, c.in) << c.name;
    EXPECT_EQ(r->output_tokens, c.out) << c.name;
    EXPECT_EQ(r->cache_read_tokens, c.read) << c.name;
    EXPECT_EQ(r->cache_write_5m_tokens, c.w5) << c.name;
    EXPECT_EQ(r->cache_write_1h_tokens, c.w1) << c.name;
    EXPECT_EQ(r->reasoning_tokens, c.reasoning) << c.name;
    EXPECT_EQ(r->requests, 1u);
    EXPECT_EQ(r->tool, UsageTool::claude_code);
    EXPECT_EQ(r->timestamp_secs, 1'700'000'000);
    EXPECT_EQ(r->model, "claude-sonnet-4-5");
    EXPECT_EQ(r->dedupe_key, dedupe_key_of("claude:msg_1:req_1"));
  }
}

TEST(TranscriptReadersClaude, LinesThatYieldNothing) {
  const std::string u = R"({"input_tokens":5})";
  struct Case {
    const char* name;
    std::string line;
  } cases[] = {
      {"user line mentioning usage", claude(u, "", "user")},
      {"synthetic model", claude(u, "", "assistant", "<synthetic>")},
      {"empty model", claude(u, "", "assistant", "")},
      {"all counters zero", claude(R"({"input_tokens":0,"output_tokens":0})")},
      {"no message id", R"({"type":"assistant","timestamp":"2023-11-14T22:13:20Z","message":{"model":"m","usage":{"input_tokens":5}}})"},
      {"empty message id", R"({"type":"assistant","timestamp":"2023-11-14T22:13:20Z","message":{"id":"","model":"m","usage":{"input_tokens":5}}})"},
      {"no marker", R"({"type":"assistant","timestamp":"2023-11-14T22:13:20Z","message":{"id":"a","model":"m"}})"},
      {"refused timestamp", R"({"type":"assistant","timestamp":"2023-11-14 22:13:20","message":{"id":"a","model":"m","usage":{"input_tokens":5}}})"},
      {"trailing text", claude(u) + " x"},
      {"duplicate key", claude(u, R"(,"type":"assistant")")},
      {"negative counter", claude(R"({"input_tokens":-5})")},
      {"fractional counter", claude(R"({"input_tokens":5.0})")},
      {"too large counter", claude(R"({"input_tokens":18446744073709551616})")},
      {"text where a counter belongs", claude(R"({"input_tokens":"5"})")},
      {"number where a text belongs", R"({"type":"assistant","requestId":7,"timestamp":"2023-11-14T22:13:20Z","message":{"id":"a","model":"m","usage":{"input_tokens":5}}})"},
      {"not an object", R"(["usage"])"},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_claude_line(c.line)) << c.name;
  // White space after the value is fine; a missing requestId gives an empty part.
  EXPECT_TRUE(parse_claude_line(claude(u) + " \t"));
  auto r = parse_claude_line(
      R"({"type":"assistant","timestamp":"2023-11-14T22:13:20Z","message":{"id":"a","model":"m","usage":{"input_tokens":5}}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dedupe_key, dedupe_key_of("claude:a:"));
}

std::string gemini(std::string tokens, std::string type = "gemini", std::string id = "g1", std::string model = "gemini-2.5-pro") {
  return R"({"type":")" + type + R"(","id":")" + id + R"(","timestamp":"2023-11-14T22:13:20Z","model":")" + model +
         R"(","tokens":)" + tokens + "}";
}

TEST(TranscriptReadersGemini, CountersAndRefusals) {
  auto r = parse_gemini_line(gemini(R"({"input":100,"cached":30,"output":10,"thoughts":5})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->input_tokens, 70u);
  EXPECT_EQ(r->output_tokens, 15u);
  EXPECT_EQ(r->cache_read_tokens, 30u);
  EXPECT_EQ(r->reasoning_tokens, 5u);
  EXPECT_EQ(r->tool, UsageTool::gemini);
  EXPECT_EQ(r->dedupe_key, dedupe_key_of("gemini:g1"));
  auto t = parse_gemini_line(gemini(R"({"thoughts":5})"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->output_tokens, 5u);

  const std::string tok = R"({"input":1})";
  EXPECT_FALSE(parse_gemini_line(gemini(tok, "user")));
  EXPECT_FALSE(parse_gemini_line(gemini(tok, "gemini", "")));
  EXPECT_FALSE(parse_gemini_line(gemini(tok, "gemini", "g1", "")));
  EXPECT_FALSE(parse_gemini_line(gemini(R"({"input":0,"output":0})")));
}

TEST(TranscriptReadersGemini, SessionHeader) {
  struct Case {
    const char* line;
    std::optional<std::string> id;
  } cases[] = {
      {R"({"projectHash":null,"sessionId":"s1"})", "s1"},
      {R"({"projectHash":"abc","sessionId":"s2","startTime":"x"})", "s2"},
      {R"({"sessionId":"s1","note":"projectHash"})", std::nullopt},
      {R"({"projectHash":"a","sessionId":7})", std::nullopt},
      {R"({"projectHash":"a","sessionId":""})", std::nullopt},
      {R"({"projectHash":"a","sessionId":"s","sessionId":"t"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_gemini_session_header(c.line), c.id) << c.line;
}

std::string codex_count(std::string last, std::uint64_t total) {
  return R"({"timestamp":"2023-11-14T22:13:20Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":)" +
         last + R"(,"total_token_usage":{"total_tokens":)" + std::to_string(total) + "}}}}";
}
std::string codex_record(std::string usage, std::string response = R"(,"response_id":"resp_1")") {
  return R"({"timestamp":"2023-11-14T22:13:20Z","type":"token_usage_record","payload":{"usage":)" + usage + response + "}}";
}
std::string codex_meta(std::string originator) {
  return R"({"timestamp":"2023-11-14T22:13:20Z","type":"session_meta","payload":{"id":"sess-9")" + originator + "}}";
}
std::string codex_turn(std::string model) {
  return R"({"timestamp":"2023-11-14T22:13:20Z","type":"turn_context","payload":{"model":")" + model + R"("}})";
}

TEST(TranscriptReadersCodex, TokenCountBeforeAnySessionMeta) {
  CodexState s = new_codex_state();
  auto r = parse_codex_line(s, codex_count(R"({"input_tokens":100,"cached_input_tokens":120,"output_tokens":7})", 1234));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->input_tokens, 0u);
  EXPECT_EQ(r->cache_read_tokens, 120u);
  EXPECT_EQ(r->output_tokens, 7u);
  EXPECT_EQ(r->model, "unknown");
  EXPECT_EQ(r->tool, UsageTool::codex_cli);
  EXPECT_EQ(r->dedupe_key, dedupe_key_of("codex:c::1234"));
  EXPECT_TRUE(s.client_unconfirmed);
}

TEST(TranscriptReadersCodex, StateFollowsTheSession) {
  CodexState s = new_codex_state();
  EXPECT_FALSE(parse_codex_line(s, codex_meta(R"(,"originator":"  Codex_Exec ")")));
  EXPECT_EQ(s.client, CodexClient::cli);
  EXPECT_EQ(s.session_id, "sess-9");
  EXPECT_FALSE(parse_codex_line(s, codex_turn("gpt-5-codex")));
  EXPECT_FALSE(parse_codex_line(s, codex_turn("")));
  EXPECT_EQ(s.model, "gpt-5-codex");
  auto r = parse_codex_line(s, codex_count(R"({"input_tokens":10,"reasoning_output_tokens":4,"cache_write_input_tokens":2})", 50));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->model, "gpt-5-codex");
  EXPECT_EQ(r->reasoning_tokens, 4u);
  EXPECT_EQ(r->cache_write_5m_tokens, 2u);
  EXPECT_EQ(r->cache_write_1h_tokens, 0u);
  EXPECT_EQ(r->dedupe_key, dedupe_key_of("codex:c:sess-9:50"));
  EXPECT_FALSE(s.client_unconfirmed);

  // A record without response id still switches the file to records.
  EXPECT_FALSE(parse_codex_line(s, codex_record(R"({"input_tokens":5})", "")));
  EXPECT_TRUE(s.saw_record);
  EXPECT_FALSE(parse_codex_line(s, codex_count(R"({"input_tokens":10})", 60)));
  auto rr = parse_codex_line(s, codex_record(R"({"input_tokens":5})"));
  ASSERT_TRUE(rr);
  EXPECT_EQ(rr->dedupe_key, dedupe_key_of("codex:r:resp_1"));
}

TEST(TranscriptReadersCodex, NullInfoAndZeroUsageCountNothing) {
  CodexState s = new_codex_state();
  EXPECT_FALSE(parse_codex_line(
      s, R"({"timestamp":"2023-11-14T22:13:20Z","type":"event_msg","payload":{"type":"token_count","info":null}})"));
  EXPECT_FALSE(parse_codex_line(s, codex_count(R"({"input_tokens":0,"total_tokens":9})", 9)));
  EXPECT_EQ(s, new_codex_state());
}

TEST(TranscriptReadersCodex, UnreadableLinesLeaveTheStateAlone) {
  CodexState s = new_codex_state();
  ASSERT_FALSE(parse_codex_line(s, codex_turn("gpt-5")));
  const CodexState before = s;
  const std::string lines[] = {
      codex_turn("other") + "x",
      R"({"type":"turn_context","type":"turn_context","payload":{"model":"other"}})",
      R"({"type":"turn_context","payload":{"model":5}})",
      R"({"type":"session_meta","payload":{"id":"x","originator":"codex-tui"},"timestamp":1})",
  };
  for (const auto& l : lines) {
    EXPECT_FALSE(parse_codex_line(s, l)) << l;
    EXPECT_EQ(s, before) << l;
  }
}

TEST(TranscriptReadersCodex, OriginatorClassification) {
  struct Case {
    std::optional<std::string> text;
    CodexClient client;
  } cases[] = {
      {std::nullopt, CodexClient::unrecognised}, {"", CodexClient::unrecognised},
      {"\u00a0 \t", CodexClient::unrecognised},  {"  Codex_Exec ", CodexClient::cli},
      {"codex_cli_rs", CodexClient::cli},        {"codex-exec", CodexClient::cli},
      {"CODEX-TUI", CodexClient::cli},           {"Codex Desktop", CodexClient::desktop_app},
      {"codex_vscode", CodexClient::unrecognised}, {"\u2003codex-tui\u2003", CodexClient::cli},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_codex_originator(c.text), c.client) << c.text.value_or("(none)");
  CodexState s = new_codex_state();
  parse_codex_line(s, codex_meta(""));
  EXPECT_EQ(s.client, CodexClient::unrecognised);
  parse_codex_line(s, codex_meta(R"(,"originator":"Codex Desktop")"));
  EXPECT_EQ(s.client, CodexClient::desktop_app);
  auto r = parse_codex_line(s, codex_count(R"({"output_tokens":1})", 1));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tool, UsageTool::codex);
}

TEST(TranscriptReadersModel, ModelNameOrNone) {
  EXPECT_EQ(rdl::model_name_or_none("m"), "m");
  EXPECT_FALSE(rdl::model_name_or_none(""));
  EXPECT_FALSE(rdl::model_name_or_none("<synthetic>"));
  EXPECT_FALSE(rdl::model_name_or_none(std::nullopt));
}

}  // namespace
}  // namespace usage
