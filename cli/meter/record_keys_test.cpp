// The same model request seen by the metering proxy and by the tool's own session log: the
// records of the two roads carry one key where the tool gives them a common identifier
// (Codex: the response id), and where it gives none (Gemini CLI) the proxy's record names
// the transcript's collector as the one to count.
#include <gtest/gtest.h>

#include "cli/meter/meter.h"
#include "cli/meter/meter_testing.h"
#include "core/rdl/events/proxy_events.h"
#include "core/rdl/events/transcript_events.h"
#include "core/rdl/mapping/operations.h"
#include "core/usage/readers.h"

namespace {

using base::Json;
namespace te = rdl::transcript_events;

constexpr std::int64_t kAtMs = 1'735'787'045'000;  // 2025-01-02T03:04:05Z

// The proxy's record of one answer, as the meter completes it.
Json proxy_record(std::string_view agent, meter::ResponseFormat format, std::string_view path, const std::string& body) {
  meter::ResponseMeter m(format, [] { return meter::Mark{0}; });
  m.observe_response_head(200, {{"content-type", "text/event-stream"}, {"request-id", "req_9"}});
  m.feed_body(body);
  m.read_json_body();
  Json record = meter::model_request_record(agent, "api.example", 443, path, 200);
  const Json fields = m.finish_fields();
  for (const auto& [k, v] : fields.items()) record[k] = v;
  return record;
}

TEST(MeterRecordKeys, CodexRequestHasOneKeyOnTheProxyAndTranscriptRoads) {
  const auto proxy = rdl::proxy_events::build_model_request_event(
      proxy_record("codex", meter::ResponseFormat::anthropic_messages, "/v1/responses", meter::testing::kResponsesSse),
      kAtMs);
  ASSERT_TRUE(proxy);
  // The rollout line Codex writes for the same response.
  const std::string line =
      R"({"timestamp":"2025-01-02T03:04:05.000Z","type":"token_usage_record","payload":{"response_id":"resp_1",)"
      R"("usage":{"input_tokens":120,"cached_input_tokens":64,"output_tokens":33,"reasoning_output_tokens":12,"total_tokens":153}}})";
  usage::CodexState st = usage::new_codex_state();
  ASSERT_TRUE(usage::parse_codex_line(st, line).has_value());  // the reader counts it too
  rdl::mapping::MappingState mapping;
  const auto transcript = te::map_codex_token_count(line, te::UsageTool::codex_cli, std::string("0195-s"),
                                                    std::string("gpt-5-codex"), mapping, "dev-1", std::nullopt, kAtMs);
  ASSERT_TRUE(transcript);
  EXPECT_EQ(proxy->dedupe_key, "resp_1");
  EXPECT_EQ(transcript->dedupe_key, proxy->dedupe_key);
  EXPECT_EQ(transcript->event_type, proxy->event_type);
  for (const char* k : {"gen_ai.usage.input_tokens", "gen_ai.usage.output_tokens", "gen_ai.usage.cache_read.input_tokens",
                        "gen_ai.response.id"})
    EXPECT_EQ(transcript->attributes.at(k), proxy->attributes.at(k)) << k;
  // Token counts of an older rollout carry no response id: the fallback key, shared by none.
  const std::string old_line =
      R"({"timestamp":"2025-01-02T03:04:05.000Z","type":"event_msg","payload":{"type":"token_count",)"
      R"("info":{"last_token_usage":{"input_tokens":120,"output_tokens":33},"total_token_usage":{"total_tokens":153}}}})";
  const auto fallback = te::map_codex_token_count(old_line, te::UsageTool::codex_cli, std::string("0195-s"),
                                                  std::string("gpt-5-codex"), mapping, "dev-1", std::nullopt, kAtMs);
  ASSERT_TRUE(fallback && fallback->dedupe_key);
  EXPECT_TRUE(fallback->dedupe_key->starts_with("fb:")) << *fallback->dedupe_key;
}

TEST(MeterRecordKeys, GeminiProxyRecordNamesTheTranscriptRoad) {
  const auto proxy = rdl::proxy_events::build_model_request_event(
      proxy_record("gemini", meter::ResponseFormat::gemini_generate_content, "/v1beta/models/gemini-2.5-pro:streamGenerateContent",
                   meter::testing::kGeminiBareSse),
      kAtMs);
  ASSERT_TRUE(proxy);
  // Gemini CLI's session log: the message keeps an id of its own, not the response's.
  const std::string line =
      R"({"id":"5b0c1f7e-3a2d-4c55-9e0f-1d2c3b4a5f60","timestamp":"2025-01-02T03:04:05.000Z","type":"gemini",)"
      R"("content":"a","tokens":{"input":5,"output":6,"cached":2,"thoughts":0,"tool":3,"total":14},"model":"gemini-2.5-pro"})";
  rdl::mapping::MappingState mapping;
  std::optional<rdl::RdlEvent> transcript;
  for (auto& ev : te::map_gemini_session(line, std::string("g-1"), mapping, "dev-1", std::nullopt, kAtMs))
    if (ev.event_type == "ai.model_request.completed") transcript = std::move(ev);
  ASSERT_TRUE(transcript);
  EXPECT_NE(transcript->dedupe_key, proxy->dedupe_key);
  EXPECT_EQ(proxy->attributes.at("morvenet.usage.preferred_collector"), transcript->collector);
  EXPECT_EQ(transcript->attributes.at("gen_ai.usage.input_tokens"), proxy->attributes.at("gen_ai.usage.input_tokens"));
  // Records of tools whose roads share a key name no preferred road.
  const auto claude = rdl::proxy_events::build_model_request_event(
      proxy_record("claude", meter::ResponseFormat::anthropic_messages, "/v1/messages", meter::testing::kAnthropicSse),
      kAtMs);
  ASSERT_TRUE(claude);
  EXPECT_FALSE(claude->attributes.contains("morvenet.usage.preferred_collector"));
}

// Gemini CLI's session log holds the conversation's streamed turns only: its one-shot calls
// beside the conversation (routing, summaries, next-speaker checks on a lighter model) are
// in no session file, so their records must not send the count to the transcript's road.
TEST(MeterRecordKeys, GeminiPreferredRoadOnlyForStreamedTurns) {
  struct Case {
    const char* path;
    bool preferred;
  };
  const Case cases[] = {
      {"/v1beta/models/gemini-2.5-pro:streamGenerateContent?alt=sse", true},
      {"/v1internal:streamGenerateContent?alt=sse", true},
      {"/v1internal:streamGenerateContent", true},
      {"/v1beta/models/gemini-2.5-flash-lite:generateContent", false},
      {"/v1internal:generateContent", false},
      {"/v1internal:countTokens", false},
      {"/v1beta/models/m:generateContent?x=:streamGenerateContent", false},
  };
  for (const Case& c : cases) {
    const auto ev = rdl::proxy_events::build_model_request_event(
        proxy_record("gemini", meter::ResponseFormat::gemini_generate_content, c.path, meter::testing::kGeminiBareSse), kAtMs);
    ASSERT_TRUE(ev) << c.path;
    EXPECT_EQ(ev->attributes.contains("morvenet.usage.preferred_collector"), c.preferred) << c.path;
    EXPECT_TRUE(ev->attributes.contains("gen_ai.usage.input_tokens")) << c.path;
  }
}

}  // namespace
