#include "cli/meter/response_meter.h"

#include <gtest/gtest.h>

#include <random>

#include "cli/meter/meter_testing.h"

namespace {

using base::Json;
using capture_shape::HeaderList;
using meter::ResponseFormat;
using namespace meter::testing;

constexpr auto kAnthropic = ResponseFormat::anthropic_messages;
constexpr auto kGemini = ResponseFormat::gemini_generate_content;
constexpr auto kNone = ResponseFormat::none;

HeaderList sse_head(std::string coding = "") {
  HeaderList h{{"Content-Type", "text/event-stream; charset=utf-8"}};
  if (!coding.empty()) h.push_back({"Content-Encoding", coding});
  return h;
}
HeaderList json_head(std::string coding = "") {
  HeaderList h{{"content-type", "application/json"}};
  if (!coding.empty()) h.push_back({"content-encoding", coding});
  return h;
}

// The final fields of one answer fed in the given chunks, the clock standing still.
Json meter_fields(ResponseFormat format, const HeaderList& head, const std::vector<std::string_view>& chunks,
                  std::uint16_t status = 200) {
  meter::ResponseMeter m(format, [] { return meter::Mark{0}; });
  m.observe_response_head(status, head);
  for (auto c : chunks) m.feed_body(c);
  m.read_json_body();
  return m.finish_fields();
}
Json whole(ResponseFormat format, const HeaderList& head, std::string_view body) {
  return meter_fields(format, head, {body});
}

struct Fixture {
  const char* name;
  ResponseFormat format;
  HeaderList head;
  std::string body;
  Json expected;  // every field besides status
};

std::vector<Fixture> fixtures() {
  return {
      {"anthropic", kAnthropic, sse_head(), kAnthropicSse,
       Json{{"model", "claude-sonnet-4-5"}, {"input_tokens", 10}, {"output_tokens", 25}, {"cache_read_tokens", 300},
            {"cache_write_tokens", 40}, {"service_tier", "standard"}}},
      {"responses sse", kAnthropic, sse_head(), kResponsesSse,
       Json{{"model", "gpt-5-codex"}, {"response_id", "resp_1"}, {"input_tokens", 120}, {"output_tokens", 33},
            {"cache_read_tokens", 64}, {"reasoning_tokens", 12}}},
      {"responses json", kAnthropic, json_head(), kResponsesJson,
       Json{{"model", "gpt-5"}, {"response_id", "resp_2"}, {"input_tokens", 7}, {"output_tokens", 9},
            {"cache_read_tokens", 0}, {"reasoning_tokens", 4}}},
      {"gemini bare", kGemini, sse_head(), kGeminiBareSse,
       Json{{"model", "gemini-2.5-pro"}, {"request_id", "r-1"}, {"input_tokens", 5}, {"output_tokens", 6},
            {"cache_read_tokens", 2}, {"tool_tokens", 3}}},
      {"gemini envelope", kGemini, sse_head(), kGeminiEnvelopeSse,
       Json{{"model", "gemini-2.5-flash"}, {"request_id", "inner-1"}, {"input_tokens", 11}, {"output_tokens", 12},
            {"reasoning_tokens", 13}}},
      {"gemini multi-line data", kGemini, sse_head(), kGeminiMultiLineSse,
       Json{{"model", "gemini-x"}, {"input_tokens", 1}, {"output_tokens", 2}}},
  };
}

Json with_status(Json fields, unsigned status = 200) {
  fields["status"] = status;
  return fields;
}

TEST(ResponseMeterSplit, EverySplitGivesTheSameFields) {
  std::mt19937 rng(20260101);
  for (const Fixture& f : fixtures()) {
    const Json expected = with_status(f.expected);
    ASSERT_EQ(whole(f.format, f.head, f.body), expected) << f.name;
    for (std::size_t at = 0; at <= f.body.size(); ++at) {
      const std::string_view b = f.body;
      ASSERT_EQ(meter_fields(f.format, f.head, {b.substr(0, at), b.substr(at)}), expected) << f.name << " at " << at;
    }
    for (int round = 0; round < 200; ++round) {
      std::vector<std::string_view> chunks;
      std::string_view rest = f.body;
      while (!rest.empty()) {
        const std::size_t n = std::min<std::size_t>(rest.size(), 1 + rng() % 7);
        chunks.push_back(rest.substr(0, n));
        rest.remove_prefix(n);
      }
      ASSERT_EQ(meter_fields(f.format, f.head, chunks), expected) << f.name << " round " << round;
    }
  }
}

TEST(ResponseMeterCoding, CompressedFormsGiveTheSameFields) {
  std::mt19937 rng(7);
  for (const Fixture& f : fixtures()) {
    const Json expected = with_status(f.expected);
    const bool sse = f.head.front().value.starts_with("text/event-stream");
    struct Form {
      std::string coding;
      std::string bytes;
    };
    const Form forms[] = {{" GZIP ", gzip_text(f.body)}, {"x-gzip", gzip_text(f.body)},
                          {"deflate", zlib_text(f.body)}, {"br", brotli_text(f.body)}};
    for (const Form& form : forms) {
      const HeaderList head = sse ? sse_head(form.coding) : json_head(form.coding);
      EXPECT_EQ(whole(f.format, head, form.bytes), expected) << f.name << " " << form.coding;
      std::vector<std::string_view> chunks;
      std::string_view rest = form.bytes;
      while (!rest.empty()) {
        const std::size_t n = std::min<std::size_t>(rest.size(), 1 + rng() % 5);
        chunks.push_back(rest.substr(0, n));
        rest.remove_prefix(n);
      }
      EXPECT_EQ(meter_fields(f.format, head, chunks), expected) << f.name << " " << form.coding << " in pieces";
    }
  }
}

TEST(ResponseMeterCoding, CutAndCorruptStreams) {
  const std::string gz = gzip_text(kAnthropicSse);
  // The answer breaks off inside the gzip stream, after message_start went by.
  const std::size_t start_end = kAnthropicSse.find("event: content_block_delta");
  std::string cut;
  for (std::size_t n = gz.size() / 2; n < gz.size(); ++n) {
    // the shortest prefix that already decodes past message_start
    const Json f = whole(kAnthropic, sse_head("gzip"), std::string_view(gz).substr(0, n));
    if (f.contains("input_tokens")) {
      cut = gz.substr(0, n);
      break;
    }
  }
  ASSERT_FALSE(cut.empty()) << start_end;
  const Json fields = whole(kAnthropic, sse_head("gzip"), cut);
  EXPECT_EQ(fields.value("output_tokens", 0), 1);  // message_delta was not reached
  EXPECT_EQ(fields.value("model", ""), "claude-sonnet-4-5");

  std::string bad_header = gz;
  bad_header[0] = 'x';
  EXPECT_EQ(whole(kAnthropic, sse_head("gzip"), bad_header), with_status({}));
  // Not decoded at all: a coding list, an unknown coding.
  EXPECT_EQ(whole(kAnthropic, sse_head("gzip, br"), gz), with_status({}));
  EXPECT_EQ(whole(kAnthropic, sse_head("zstd"), gz), with_status({}));
  // A wrong trailer does not take back what was read.
  std::string bad_trailer = gz;
  bad_trailer[bad_trailer.size() - 6] ^= 0x55;
  EXPECT_EQ(whole(kAnthropic, sse_head("gzip"), bad_trailer), with_status(fixtures()[0].expected));
}

TEST(ResponseMeterHead, IdentifiersRateLimitsAndReadingMode) {
  struct Case {
    const char* name;
    ResponseFormat format;
    HeaderList head;
    Json expected;
  };
  const std::string long_id(200, 'a');
  const std::string split_char = std::string(127, 'b') + "\xc3\xa9" + "tail";
  const Case cases[] = {
      {"empty request-id, x-request-id", kAnthropic, {{"request-id", ""}, {"X-Request-Id", "abc"}},
       {{"request_id", "abc"}}},
      {"first of two", kAnthropic, {{"Request-Id", "one"}, {"request-id", "two"}}, {{"request_id", "one"}}},
      {"gemini reads no header id", kGemini, {{"request-id", "abc"}, {"anthropic-ratelimit-tokens-remaining", "4"}},
       Json::object()},
      {"cut to 128", kAnthropic, {{"request-id", long_id}}, {{"request_id", long_id.substr(0, 128)}}},
      {"cut before a character", kAnthropic, {{"request-id", split_char}}, {{"request_id", std::string(127, 'b')}}},
      {"smallest rate limit",
       kAnthropic,
       {{"anthropic-ratelimit-requests-remaining", "49"},
        {"Anthropic-RateLimit-Tokens-Remaining", " +7000 "},
        {"anthropic-ratelimit-input-tokens-remaining", "-1"}},
       {{"rate_limit_remaining", 49}}},
      {"not numbers",
       kAnthropic,
       {{"anthropic-ratelimit-tokens-remaining", "12a"},
        {"anthropic-ratelimit-output-remaining", "+"},
        {"anthropic-ratelimit-input-remaining", "18446744073709551616"}},
       Json::object()},
      {"largest number", kAnthropic, {{"anthropic-ratelimit-tokens-remaining", "18446744073709551615"}},
       {{"rate_limit_remaining", 18446744073709551615ull}}},
      {"29-byte name", kAnthropic, {{"anthropic-ratelimit-remaining", "3"}}, Json::object()},
  };
  for (const Case& c : cases) EXPECT_EQ(whole(c.format, c.head, ""), with_status(c.expected)) << c.name;

  // The content type picks the reading: an event stream in any case with parameters, or JSON.
  const std::string json = "{\"model\":\"m\",\"usage\":{\"input_tokens\":3}}";
  EXPECT_EQ(whole(kAnthropic, {{"content-type", "Text/Event-Stream;charset=x"}}, json), with_status({}));
  EXPECT_EQ(whole(kAnthropic, {}, json), with_status({{"model", "m"}, {"input_tokens", 3}}));
}

TEST(ResponseMeterBody, TokenCountersAndTexts) {
  struct Case {
    const char* value;
    Json expected;
  };
  const Case counters[] = {
      {"12", {{"input_tokens", 12}}},   {"12.0", {{"input_tokens", 12}}}, {"1.2e1", {{"input_tokens", 12}}},
      {"12.5", Json::object()},         {"-3", Json::object()},           {"\"12\"", Json::object()},
      {"1e20", Json::object()},         {"9007199254740991.0", {{"input_tokens", 9007199254740991ull}}},
      {"18446744073709551615", {{"input_tokens", 18446744073709551615ull}}}, {"null", Json::object()},
  };
  for (const Case& c : counters) {
    const std::string body = std::string("{\"usage\":{\"input_tokens\":") + c.value + "}}";
    EXPECT_EQ(whole(kAnthropic, json_head(), body), with_status(c.expected)) << c.value;
  }
  // Texts: an empty model of message_start is kept, an empty Responses model is not; usage
  // texts are cut to 64 bytes.
  const std::string tier(70, 't');
  EXPECT_EQ(whole(kAnthropic, sse_head(),
                  "data: {\"type\":\"message_start\",\"message\":{\"model\":\"\",\"usage\":{\"service_tier\":\"" +
                      tier + "\",\"speed\":\"fast\",\"inference_geo\":\"\"}}}\n"),
            with_status({{"model", ""}, {"service_tier", tier.substr(0, 64)}, {"speed", "fast"}, {"inference_geo", ""}}));
  EXPECT_EQ(whole(kAnthropic, json_head(), "{\"object\":\"response\",\"model\":\"\",\"id\":\"\"}"), with_status({}));
}

TEST(ResponseMeterBody, LinesThatChangeNothingAndEscapedNames) {
  struct Case {
    const char* name;
    std::string body;
    Json expected;
  };
  const Case cases[] = {
      {"escaped type", "data: {\"type\":\"message\\u005fstart\",\"message\":{\"model\":\"m\"}}\n", {{"model", "m"}}},
      {"escaped delta", "data:{\"type\":\"message_d\\u0065lta\",\"usage\":{\"output_tokens\":4}}\n",
       {{"output_tokens", 4}}},
      {"end marker, event name, comment", "data: [DONE]\nevent: message_start\n: message_start\n\n", Json::object()},
      {"space before colon", "data : {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":4}}\n", Json::object()},
      {"upper-case field", "DATA: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":4}}\n", Json::object()},
      {"last line unterminated", "data: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":4}}", Json::object()},
      {"name inside a text only", "data: {\"type\":\"content_block_delta\",\"text\":\"message_start\"}\n",
       Json::object()},
      {"invalid utf-8 replaced", "data: {\"type\":\"message_delta\",\"x\":\"\xff\",\"usage\":{\"output_tokens\":5}}\n",
       {{"output_tokens", 5}}},
  };
  for (const Case& c : cases) EXPECT_EQ(whole(kAnthropic, sse_head(), c.body), with_status(c.expected)) << c.name;
  EXPECT_TRUE(meter::line_cannot_matter("data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"x\"}}"));
  EXPECT_FALSE(meter::line_cannot_matter("data: {\"type\":\"x\\u0041\"}"));
  // Each name anywhere in the line, a stem seen first without an ending of its own, and
  // stems whose endings are not one of the names.
  for (const char* line : {"message_start", "x message_delta", "response.completed", "response.incomplete",
                           "message_message_start", "response.created response.completed", "response.response.incomplete"})
    EXPECT_FALSE(meter::line_cannot_matter(line)) << line;
  for (const char* line : {"message_stop", "message_", "response.created", "response.", "messagestart", "response_completed"})
    EXPECT_TRUE(meter::line_cannot_matter(line)) << line;
}

TEST(ResponseMeterBody, GeminiEventsAndArrays) {
  // A later usageMetadata without thoughtsTokenCount removes the earlier one.
  const std::string three =
      "data: {\"usageMetadata\":{\"promptTokenCount\":1,\"thoughtsTokenCount\":9}}\n\n"
      "data: {\"candidates\":[]}\n\n"
      "data: {\"usageMetadata\":{\"promptTokenCount\":2,\"candidatesTokenCount\":3}}\n\n";
  EXPECT_EQ(whole(kGemini, sse_head(), three), with_status({{"input_tokens", 2}, {"output_tokens", 3}}));
  const std::string array =
      "[{\"modelVersion\":\"first\",\"usageMetadata\":{\"promptTokenCount\":1}},"
      "{\"modelVersion\":\"second\",\"responseId\":\"id2\",\"usageMetadata\":{\"promptTokenCount\":4}},"
      "{\"modelVersion\":\"third\"}]";
  EXPECT_EQ(whole(kGemini, json_head(), array),
            with_status({{"model", "first"}, {"request_id", "id2"}, {"input_tokens", 4}}));
}

TEST(ResponseMeterBody, BufferLimits) {
  // A JSON body of exactly the limit is read; one byte more is not.
  const std::string head = "{\"model\":\"m\",\"pad\":\"";
  const std::string tail = "\"}";
  const std::string at_limit = head + std::string(meter::kMaxJsonBody - head.size() - tail.size(), 'p') + tail;
  ASSERT_EQ(at_limit.size(), meter::kMaxJsonBody);
  EXPECT_EQ(meter_fields(kAnthropic, json_head(), {std::string_view(at_limit).substr(0, 1000),
                                                   std::string_view(at_limit).substr(1000)}),
            with_status({{"model", "m"}}));
  EXPECT_EQ(whole(kAnthropic, json_head(), at_limit + " "), with_status({}));
  EXPECT_EQ(whole(kAnthropic, json_head(), "{\"model\":\"m\"} x"), with_status({}));
  EXPECT_EQ(whole(kAnthropic, json_head(), "{\"model\":\"m\"} \r\n\t"), with_status({{"model", "m"}}));

  // An over-long line is dropped whole; a Gemini event that held it is dropped too, and the
  // next event is read.
  const std::string long_line = "data: {\"modelVersion\":\"" + std::string(meter::kMaxLine, 'x') + "\"}\n";
  EXPECT_EQ(whole(kGemini, sse_head(),
                  "data: {\"usageMetadata\":{\"promptTokenCount\":1}}\n" + long_line +
                      "\ndata: {\"modelVersion\":\"after\"}\n\n"),
            with_status({{"model", "after"}}));
  EXPECT_EQ(whole(kAnthropic, sse_head(),
                  long_line + "data: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":8}}\n"),
            with_status({{"output_tokens", 8}}));
}

TEST(ResponseMeterTimes, MarksAndFormatNone) {
  meter::Mark now = 0;
  meter::ResponseMeter m(kNone, [&] { return now; });
  m.mark_start();
  m.add_request_bytes(40);
  m.add_request_bytes(2);
  now = 300'000;  // 0.3 ms
  const std::string gz = gzip_text(kAnthropicSse);
  m.observe_response_head(201, sse_head("gzip"));
  m.feed_body(gz);
  now = 2'500'000;
  m.feed_body("");
  m.read_json_body();
  now = 9'000'000;
  m.read_json_body();  // a second end changes nothing
  EXPECT_EQ(m.finish_fields(), (Json{{"status", 201}, {"ttft_ms", 1}, {"duration_ms", 3}, {"request_bytes", 42},
                                     {"response_bytes", gz.size()}}));
  struct Case {
    meter::Mark from, to;
    std::uint64_t ms;
  };
  const Case cases[] = {{0, 1'500'000, 2}, {0, 1'499'999, 1}, {5, 5, 0}, {10, 3, 0}, {0, 2'000'000'000, 2000}};
  for (const Case& c : cases) EXPECT_EQ(meter::millis_between(c.from, c.to), c.ms) << c.to;

  meter::ResponseMeter never(kAnthropic, [] { return meter::Mark{0}; });
  EXPECT_EQ(never.finish_fields(), (Json{{"status", 0}}));
}

}  // namespace
