#include "core/rdl/hourly/hourly.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "core/identity/identity.h"
#include "core/rdl/envelope.h"

namespace rdl::hourly {
namespace {

constexpr std::int64_t kTen = 1'700'002'800'000;  // 2023-11-14T23:00:00Z, an hour start
constexpr std::string_view kSalt = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

RdlEvent request(std::int64_t at = kTen + 60'000, std::optional<std::string> dedupe = std::nullopt) {
  RdlEvent ev = envelope::new_event(kCompletedType, "otel.claude_code", Surface::cli, at);
  ev.tool_slug = "claude-code";
  ev.provider = "anthropic";
  ev.model = "m-1";
  ev.dedupe_key = std::move(dedupe);
  ev.attributes["gen_ai.usage.input_tokens"] = 10;
  ev.attributes["gen_ai.usage.output_tokens"] = 5;
  return ev;
}

bool record(HourlyState& s, const RdlEvent& ev, std::optional<std::string_view> email = std::nullopt) {
  return record_model_request(s, ev, email, kSalt);
}

const Sums& only_sums(const HourlyState& s) {
  EXPECT_EQ(s.buckets.size(), 1u);
  return s.buckets.begin()->second.sums;
}

TEST(Record, OnlyCompletedRequestsCount) {
  HourlyState s;
  RdlEvent failed = request();
  failed.event_type = "ai.model_request.failed";
  EXPECT_FALSE(record(s, failed));
  RdlEvent other = request();
  other.event_type = "ai.usage.hourly";
  EXPECT_FALSE(record(s, other));
  EXPECT_TRUE(s.buckets.empty());
  EXPECT_TRUE(record(s, request()));
  EXPECT_EQ(only_sums(s).requests, 1);
  EXPECT_EQ(s.buckets.begin()->first, "claude-code|anthropic|m-1|unknown|1700002800000");
}

TEST(Record, DedupeKeysCountOncePerHour) {
  HourlyState s;
  EXPECT_TRUE(record(s, request(kTen + 1, "k1")));
  EXPECT_FALSE(record(s, request(kTen + 2, "k1")));
  EXPECT_TRUE(record(s, request(kTen + kHourMs + 1, "k1")));
  EXPECT_TRUE(record(s, request(kTen + 3)));
  EXPECT_TRUE(record(s, request(kTen + 4)));
  EXPECT_EQ(s.buckets.size(), 2u);
  EXPECT_EQ(s.buckets.begin()->second.sums.requests, 3);
  EXPECT_TRUE(s.seen.contains("1700002800000|k1"));
}

TEST(Record, SeenKeysAreTrimmedOldestFirst) {
  HourlyState s;
  for (int i = 0; i < 20'001; ++i) record(s, request(kTen, "d" + std::to_string(100'000 + i)));
  EXPECT_EQ(s.seen.size(), 15'001u);
  EXPECT_FALSE(s.seen.contains("1700002800000|d100000"));
  EXPECT_TRUE(s.seen.contains("1700002800000|d120000"));
}

TEST(Record, AccountTextIsTheDomainAndTheSaltedKey) {
  const std::string want = "example.com#" + identity::account_key(kSalt, "account", "ann@example.com");
  EXPECT_EQ(account_text("  Ann@Example.COM \t", kSalt), want);
  EXPECT_EQ(account_text("ann@example.com", kSalt), want);
  EXPECT_NE(account_text("ann@example.com", "another salt"), want);
  EXPECT_EQ(account_text("ann@example.com", ""), "example.com#");
  EXPECT_EQ(account_text("no-at-sign", kSalt), "unknown");
  EXPECT_EQ(account_text(std::nullopt, kSalt), "unknown");

  HourlyState s;
  record(s, request(), "  Ann@Example.COM ");
  record(s, request(), "ann@example.com");
  record(s, request(), "nobody");
  ASSERT_EQ(s.buckets.size(), 2u);
  EXPECT_EQ(state_to_json(s).find("ann@"), std::string::npos);
  auto flushed = flush_buckets(s, kTen + 100);
  ASSERT_EQ(flushed.size(), 2u);
  std::vector<std::optional<std::string>> hints{flushed[0].second, flushed[1].second};
  EXPECT_NE(std::find(hints.begin(), hints.end(), std::optional<std::string>("x@example.com")), hints.end());
  EXPECT_NE(std::find(hints.begin(), hints.end(), std::nullopt), hints.end());
}

TEST(Record, BucketTableIsBounded) {
  HourlyState s;
  for (std::size_t i = 0; i < kMaxBuckets; ++i) {
    RdlEvent ev = request();
    ev.model = "m" + std::to_string(i);
    ASSERT_TRUE(record(s, ev));
  }
  RdlEvent extra = request(kTen, "dd");
  extra.model = "new";
  EXPECT_FALSE(record(s, extra));
  EXPECT_EQ(s.buckets.size(), kMaxBuckets);
  EXPECT_TRUE(s.seen.contains("1700002800000|dd"));
  RdlEvent existing = request();
  existing.model = "m0";
  EXPECT_TRUE(record(s, existing));
}

TEST(Record, AttributeValuesThatDoNotCount) {
  HourlyState s;
  RdlEvent ev = request();
  ev.attributes["gen_ai.usage.input_tokens"] = 12.0;
  ev.attributes["gen_ai.usage.output_tokens"] = -5;
  ev.attributes["gen_ai.usage.reasoning.output_tokens"] = "7";
  ev.attributes["gen_ai.usage.cache_read.input_tokens"] = 3;
  ev.attributes["morvenet.timing.duration_ms"] = -3;
  ev.attributes["morvenet.reported.cost_micro_usd"] = 0;
  EXPECT_TRUE(record(s, ev));
  ev.attributes["morvenet.timing.duration_ms"] = 2.5;
  ev.attributes["morvenet.reported.cost_micro_usd"] = -9;
  EXPECT_TRUE(record(s, ev));
  ev.attributes["morvenet.timing.duration_ms"] = std::numeric_limits<std::uint64_t>::max();
  EXPECT_TRUE(record(s, ev));
  const Sums& sums = only_sums(s);
  EXPECT_EQ(sums.input, 0);
  EXPECT_EQ(sums.output, 0);
  EXPECT_EQ(sums.reasoning, 0);
  EXPECT_EQ(sums.cache_read, 9);
  EXPECT_EQ(sums.requests, 3);
  EXPECT_EQ(sums.duration_count, 1);
  EXPECT_EQ(sums.durations, std::vector<std::int64_t>{0});
  EXPECT_TRUE(sums.has_cost);
  EXPECT_EQ(sums.cost_micro_usd, 0);
}

TEST(Flush, BuildsTheHourlyEvent) {
  HourlyState s;
  for (int d : {10, 30, 20}) {
    RdlEvent ev = request();
    ev.attributes["morvenet.timing.duration_ms"] = d;
    ev.attributes["morvenet.reported.cost_micro_usd"] = 0;
    record(s, ev, "ann@example.com");
  }
  auto flushed = flush_buckets(s, kTen + 120'000);
  ASSERT_EQ(flushed.size(), 1u);
  const RdlEvent& ev = flushed[0].first;
  EXPECT_EQ(ev.event_type, "ai.usage.hourly");
  EXPECT_EQ(ev.collector, "otel.receiver");
  EXPECT_EQ(ev.surface, Surface::desktop);
  EXPECT_EQ(ev.occurred_at_ms, kTen + 120'000);
  EXPECT_EQ(ev.tool_slug, "claude-code");
  EXPECT_EQ(ev.provider, "anthropic");
  EXPECT_EQ(ev.model, "m-1");
  EXPECT_FALSE(ev.dedupe_key);
  EXPECT_FALSE(ev.id_from_dedupe_key);
  const std::string account = s.buckets.begin()->second.key.account;
  EXPECT_EQ(ev.natural_key, (std::vector<std::string>{"claude-code", account, "m-1", "1700002800000"}));
  base::Json attrs(ev.attributes);
  base::Json want = {
      {"gen_ai.operation.name", "chat"},
      {"gen_ai.usage.input_tokens", 30},
      {"gen_ai.usage.output_tokens", 15},
      {"morvenet.reported.cost_micro_usd", 0},
      {"morvenet.usage.bucket_start", "2023-11-14T23:00:00.000Z"},
      {"morvenet.usage.duration_ms", {{"count", 3}, {"p50", 20}, {"p95", 30}, {"sum", 60}}},
      {"morvenet.usage.request_count", 3},
  };
  EXPECT_TRUE(base::json_equal(attrs, want)) << base::dump_compact(attrs);
  EXPECT_EQ(flushed[0].second, "x@example.com");
  EXPECT_EQ(s.buckets.begin()->second.sums.durations, (std::vector<std::int64_t>{10, 30, 20}));
  EXPECT_TRUE(flush_buckets(s, kTen + 130'000).empty());
}

TEST(Flush, PercentilesOfTwoAndTheOccurrenceClamp) {
  HourlyState s;
  for (int d : {10, 20}) {
    RdlEvent ev = request();
    ev.attributes["morvenet.timing.duration_ms"] = d;
    record(s, ev);
  }
  struct Case {
    std::int64_t now, want;
  };
  for (Case c : {Case{kTen + kHourMs - 1, kTen + kHourMs - 1}, Case{kTen + kHourMs + 30'000, kTen + kHourMs - 1},
                 Case{kTen - 5'000, kTen}}) {
    s.buckets.begin()->second.sums.dirty = true;
    auto flushed = flush_buckets(s, c.now);
    ASSERT_EQ(flushed.size(), 1u);
    EXPECT_EQ(flushed[0].first.occurred_at_ms, c.want);
    EXPECT_EQ(flushed[0].first.attributes.at("morvenet.usage.duration_ms")["p50"], 20);
    EXPECT_FALSE(flushed[0].second);
  }
}

TEST(Prune, DropsOldCleanBucketsAndTheirKeys) {
  HourlyState s;
  const std::int64_t now = kTen + 49 * kHourMs;
  record(s, request(kTen + 1, "old"));
  RdlEvent dirty = request(kTen + 1, "old-dirty");
  dirty.model = "m-2";
  record(s, dirty);
  record(s, request(now, "new"));
  s.seen.insert("junk|x");
  s.seen.insert("12x|y");
  s.buckets.at("claude-code|anthropic|m-1|unknown|1700002800000").sums.dirty = false;
  prune(s, now);
  EXPECT_EQ(s.buckets.size(), 2u);  // the dirty old bucket stays until flushed
  EXPECT_FALSE(s.buckets.contains("claude-code|anthropic|m-1|unknown|1700002800000"));
  // The old hour still has a bucket, so its keys stay.
  EXPECT_EQ(s.seen.size(), 3u);
  EXPECT_TRUE(s.seen.contains("1700002800000|old"));
  EXPECT_FALSE(s.seen.contains("junk|x"));
  EXPECT_FALSE(s.seen.contains("12x|y"));
  flush_buckets(s, now);
  prune(s, now);
  EXPECT_EQ(s.buckets.size(), 1u);
  EXPECT_EQ(s.seen, (std::set<std::string, std::less<>>{std::to_string(now / kHourMs * kHourMs) + "|new"}));
}

TEST(StateJson, WritesTheFixedFormAndReadsItBack) {
  HourlyState s;
  RdlEvent ev = request(kTen, "k");
  ev.attributes["morvenet.timing.duration_ms"] = 7;
  record(s, ev, "a@b.example");
  const std::string text = state_to_json(s);
  const std::string key = s.buckets.begin()->second.key.account;
  EXPECT_EQ(text, "{\"buckets\":{\"claude-code|anthropic|m-1|" + key +
                      "|1700002800000\":{\"key\":{\"tool_slug\":\"claude-code\",\"provider\":\"anthropic\","
                      "\"model\":\"m-1\",\"account\":\"" +
                      key +
                      "\",\"hour_ms\":1700002800000},\"sums\":{\"input\":10,\"output\":5,\"cache_read\":0,"
                      "\"cache_write\":0,\"cache_write_5m\":0,\"cache_write_1h\":0,\"reasoning\":0,\"requests\":1,"
                      "\"duration_ms\":7,\"duration_count\":1,\"durations\":[7],\"cost_micro_usd\":0,"
                      "\"has_cost\":false,\"dirty\":true}}},\"seen\":[\"1700002800000|k\"]}");
  EXPECT_EQ(state_from_json(text), s);
  EXPECT_EQ(state_from_json(text + " \n"), s);
  EXPECT_EQ(state_to_json(HourlyState{}), "{\"buckets\":{},\"seen\":[]}");
}

TEST(StateJson, ArrayFormsAndUnknownMembersAreRead) {
  const std::string text =
      R"({"extra":1,"seen":["1|a"],"buckets":{"t|p|m|unknown|0":)"
      R"([["t","p","m","unknown",0],[1,2,3,4,5,6,7,8,9,1,[9],10,true,false]]}})";
  HourlyState s = state_from_json(text);
  ASSERT_EQ(s.buckets.size(), 1u);
  const Bucket& b = s.buckets.begin()->second;
  EXPECT_EQ(b.key.tool_slug, "t");
  EXPECT_EQ(b.sums.reasoning, 7);
  EXPECT_EQ(b.sums.durations, std::vector<std::int64_t>{9});
  EXPECT_TRUE(b.sums.has_cost);
  EXPECT_EQ(state_from_json(R"([{},[]])").buckets.size(), 0u);
}

TEST(StateJson, AnyFaultGivesTheEmptyState) {
  HourlyState s;
  record(s, request(kTen, "k"));
  const std::string good = state_to_json(s);
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const std::vector<std::string> bad = {
      replaced("\"cache_write_1h\":0,", ""),           // a sums member missing
      replaced("\"seen\":[\"1700002800000|k\"]", "\"seen\":[\"1700002800000|k\",]"),  // trailing comma
      replaced("\"input\":10", "\"input\":10,\"input\":11"),  // twice
      replaced("\"input\":10", "\"input\":10.5"),
      replaced("\"dirty\":true", "\"dirty\":1"),
      replaced("\"tool_slug\":\"claude-code\"", "\"tool_slug\":null"),
      good + "x",
      R"({"buckets":{"a":[[],[]]},"seen":[]})",
      R"({"buckets":[],"seen":[]})",
      "",
  };
  for (const std::string& t : bad) {
    EXPECT_TRUE(state_from_json(t).buckets.empty()) << t;
    EXPECT_TRUE(state_from_json(t).seen.empty()) << t;
  }
  std::string deep(200, '[');
  EXPECT_TRUE(state_from_json(deep + std::string(200, ']')).buckets.empty());
}

}  // namespace
}  // namespace rdl::hourly
