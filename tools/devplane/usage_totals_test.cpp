#include "tools/devplane/usage_totals.h"

#include <gtest/gtest.h>

#include "tools/devplane/devplane.h"

namespace {

using base::Json;
using devplane::DeviceEvent;

Json hourly(const char* id, int revision, const char* collector, const char* tool, const char* model, const char* hour,
            const char* dedupe_key, int input, int output, int requests) {
  Json e{{"event_id", id},
         {"revision", revision},
         {"event_type", "ai.usage.hourly"},
         {"collector", collector},
         {"tool_slug", tool},
         {"model", model},
         {"attributes",
          {{"morvenet.usage.bucket_start", hour},
           {"gen_ai.usage.input_tokens", input},
           {"gen_ai.usage.output_tokens", output},
           {"morvenet.usage.request_count", requests}}}};
  if (*dedupe_key) e["dedupe_key"] = dedupe_key;
  return e;
}

Json request(const char* id, const char* collector, const char* tool, const char* at, const char* key, int input,
             int output, const char* preferred = "") {
  Json e{{"event_id", id},
         {"event_type", "ai.model_request.completed"},
         {"collector", collector},
         {"tool_slug", tool},
         {"model", "m"},
         {"occurred_at", at},
         {"dedupe_key", key},
         {"attributes", {{"gen_ai.usage.input_tokens", input}, {"gen_ai.usage.output_tokens", output}}}};
  if (*preferred) e["attributes"]["morvenet.usage.preferred_collector"] = preferred;
  return e;
}

constexpr const char* kH3 = "2026-01-02T03:00:00.000Z";
constexpr const char* kH4 = "2026-01-02T04:00:00.000Z";

// Claude Code's hour 3 on both roll-ups (the OpenTelemetry one also saw a side call on
// another model), its hour 4 on the transcripts alone, Codex's hour 3 on the transcripts
// with a revision: each request once, from the first collector that reported the hour.
TEST(UsageTotals, HourlyFromTheFirstCollectorThatReportedTheToolsHour) {
  const std::vector<DeviceEvent> events = {
      {"d1", hourly("t1", 0, "transcript.claude_code", "claude-code", "sonnet", kH3, "d1|claude-code|acct%7C1|sonnet|2026-01-02T03:00:00Z", 100, 10, 2)},
      {"d1", hourly("o1", 0, "otel.receiver", "claude-code", "sonnet", kH3, "", 100, 10, 2)},
      {"d1", hourly("o2", 0, "otel.receiver", "claude-code", "haiku", kH3, "", 7, 1, 1)},
      {"d1", hourly("t2", 0, "transcript.claude_code", "claude-code", "sonnet", kH4, "d1|claude-code|acct%7C1|sonnet|2026-01-02T04:00:00Z", 50, 5, 1)},
      {"d1", hourly("c1", 0, "transcript.codex", "codex-cli", "gpt", kH3, "d1|codex-cli|k2|gpt|2026-01-02T03:00:00Z", 10, 1, 1)},
      {"d1", hourly("c1", 2, "transcript.codex", "codex-cli", "gpt", kH3, "d1|codex-cli|k2|gpt|2026-01-02T03:00:00Z", 30, 3, 3)},
      {"d1", hourly("c1", 1, "transcript.codex", "codex-cli", "gpt", kH3, "d1|codex-cli|k2|gpt|2026-01-02T03:00:00Z", 20, 2, 2)},
      // Another device's transcripts are not left out by the first device's receiver.
      {"d2", hourly("x1", 0, "transcript.claude_code", "claude-code", "sonnet", kH3, "d2|claude-code|k3|sonnet|2026-01-02T03:00:00Z", 9, 9, 1)},
  };
  const Json rows = devplane::hourly_totals(events, devplane::usage_counting_rule());
  struct Row {
    const char* tool;
    const char* model;
    const char* account;
    const char* hour;
    const char* collector;
    int input, output, requests;
  };
  const Row want[] = {
      {"claude-code", "haiku", "unknown", kH3, "otel.receiver", 7, 1, 1},
      {"claude-code", "sonnet", "acct|1", kH4, "transcript.claude_code", 50, 5, 1},
      {"claude-code", "sonnet", "k3", kH3, "transcript.claude_code", 9, 9, 1},
      {"claude-code", "sonnet", "unknown", kH3, "otel.receiver", 100, 10, 2},
      {"codex-cli", "gpt", "k2", kH3, "transcript.codex", 30, 3, 3},
  };
  ASSERT_EQ(rows.size(), std::size(want)) << rows.dump();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& w = want[i];
    const Json& r = rows[i];
    EXPECT_EQ(r["tool_slug"], w.tool) << i;
    EXPECT_EQ(r["model"], w.model) << i;
    EXPECT_EQ(r["account"], w.account) << i;
    EXPECT_EQ(r["hour"], w.hour) << i;
    EXPECT_EQ(r["collector"], w.collector) << i;
    EXPECT_EQ(r["input_tokens"], w.input) << i;
    EXPECT_EQ(r["output_tokens"], w.output) << i;
    EXPECT_EQ(r["requests"], w.requests) << i;
  }
}

TEST(UsageTotals, RequestsOncePerToolHour) {
  struct Case {
    const char* what;
    std::vector<Json> events;
    int input, requests;
  };
  const char* at = "2026-01-02T03:04:05.120Z";
  const Case cases[] = {
      {"codex: the receiver's fallback keys stand alone; the roads that share the response id are left out",
       {request("a", "otel.codex", "codex-cli", at, "fb:d:c:1:m:1021:14", 1021, 14),
        request("b", "otel.codex", "codex-cli", at, "fb:d:c:2:m:2021:24", 2021, 24),
        request("c", "transcript.codex", "codex-cli", at, "resp_1", 1021, 14),
        request("d", "proxy.tarvik_cli", "codex-cli", at, "resp_1", 1021, 14)},
       3042, 2},
      {"codex without the receiver: one per key across the roads",
       {request("c", "transcript.codex", "codex-cli", at, "resp_1", 1021, 14),
        request("d", "proxy.tarvik_cli", "codex-cli", at, "resp_1", 1021, 14),
        request("e", "transcript.codex", "codex-cli", at, "resp_2", 2021, 24)},
       3042, 2},
      {"gemini without the receiver: tagged proxy turns give way to the transcript, side calls stay",
       {request("f", "proxy.tarvik_cli", "gemini-cli", at, "trace-1", 1000, 10, "transcript.gemini_cli"),
        request("g", "transcript.gemini_cli", "gemini-cli", at, "msg-1", 1000, 10),
        request("h", "proxy.tarvik_cli", "gemini-cli", at, "trace-2", 77, 7)},
       1077, 2},
      {"gemini with no transcript that hour: the tagged proxy record counts",
       {request("f", "proxy.tarvik_cli", "gemini-cli", at, "trace-1", 1000, 10, "transcript.gemini_cli")}, 1000, 1},
      {"one record delivered twice (the same event id)",
       {request("a", "otel.gemini_cli", "gemini-cli", at, "fb:1", 5, 1), request("a", "otel.gemini_cli", "gemini-cli", at, "fb:1", 5, 1)},
       5, 1},
  };
  for (const Case& c : cases) {
    std::vector<DeviceEvent> events;
    for (const Json& e : c.events) events.push_back({"d1", e});
    const Json rows = devplane::request_totals(events, devplane::usage_counting_rule());
    ASSERT_EQ(rows.size(), 1u) << c.what << ": " << rows.dump();
    EXPECT_EQ(rows[0]["input_tokens"], c.input) << c.what;
    EXPECT_EQ(rows[0]["requests"], c.requests) << c.what;
    EXPECT_EQ(rows[0]["hour"], kH3) << c.what;
  }
}

// The events route keeps what it accepts with the device of the token, and the totals
// route answers with both tables.
TEST(UsageTotals, EventsRouteFeedsTheTotalsRoute) {
  devplane::DevPlane plane({});
  plane.state()["devices"]["dev-1"] = {{"access_token", "at-1"}};
  devplane::Request post;
  post.method = "POST";
  post.path = "/v1/events";
  post.headers.emplace("authorization", "Bearer at-1");
  const Json batch{{"batch_id", "b"},
                   {"events", {hourly("o1", 0, "otel.receiver", "gemini-cli", "g", kH3, "", 3, 1, 1),
                               hourly("o1", 0, "otel.receiver", "gemini-cli", "g", kH3, "", 3, 1, 1),
                               request("r", "otel.gemini_cli", "gemini-cli", "2026-01-02T03:59:59.999Z", "fb:x", 3, 1)}}};
  post.raw_body = batch.dump();
  ASSERT_EQ(plane.handle(post).status, 200);
  devplane::Request get;
  get.method = "GET";
  get.path = "/dev/usage-totals";
  const auto answer = plane.handle(get);
  ASSERT_EQ(answer.status, 200);
  const Json totals = *base::parse_strict(answer.body);
  ASSERT_EQ(totals["hourly"].size(), 1u) << answer.body;
  EXPECT_EQ(totals["hourly"][0]["requests"], 1);
  ASSERT_EQ(totals["requests"].size(), 1u) << answer.body;
  EXPECT_EQ(totals["requests"][0]["dedupe_keys"], Json::array({"fb:x"}));
  EXPECT_EQ(plane.state()["usage_events"][0]["device"], "dev-1");
}

}  // namespace
