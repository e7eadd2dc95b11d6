#include "core/usage/ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>

namespace usage {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kWindow = 3'024'000;

UsageRecord rec(std::uint64_t key, std::int64_t t, std::uint64_t input = 10, std::string model = "m",
                UsageTool tool = UsageTool::claude_code) {
  UsageRecord r;
  r.model = std::move(model);
  r.timestamp_secs = t;
  r.dedupe_key = key;
  r.input_tokens = input;
  r.output_tokens = 2;
  r.requests = 1;
  r.tool = tool;
  return r;
}

TEST(UsageLedgerWindow, AcceptsExactlyTheWindowAndOneDayAhead) {
  struct Case {
    std::int64_t t;
    bool counted;
  } cases[] = {
      {kNow - kWindow, true}, {kNow - kWindow - 1, false}, {kNow + 86'400, true}, {kNow + 86'401, false}, {kNow, true},
  };
  std::uint64_t key = 1;
  for (const auto& c : cases) {
    UsageLedger l = new_ledger(kWindow, 100);
    EXPECT_EQ(observe_record(l, rec(key++, c.t), "unknown", kNow), c.counted) << c.t;
    EXPECT_EQ(l.buckets.size(), c.counted ? 1u : 0u);
  }
}

TEST(UsageLedgerObserve, SecondObserveOfAKeyChangesNothing) {
  UsageLedger l = new_ledger(kWindow, 100);
  ASSERT_TRUE(observe_record(l, rec(7, kNow, 10), "acct", kNow));
  mark_buckets_reported(l, dirty_buckets(l));
  ASSERT_TRUE(l.dirty.empty());
  const auto before = all_buckets(l);
  // Other counters, model and account: still the same key.
  EXPECT_FALSE(observe_record(l, rec(7, kNow, 99, "other", UsageTool::gemini), "another", kNow));
  EXPECT_EQ(all_buckets(l), before);
  EXPECT_TRUE(l.dirty.empty());
}

TEST(UsageLedgerObserve, BucketsByFloorOfTheHour) {
  struct Case {
    std::int64_t t, start;
  } cases[] = {{-1, -3600}, {7199, 3600}, {0, 0}, {3600, 3600}, {-3600, -3600}, {-3601, -7200}};
  for (const auto& c : cases) {
    EXPECT_EQ(hour_start(c.t), c.start) << c.t;
    UsageLedger l = new_ledger(kWindow, 100);
    ASSERT_TRUE(observe_record(l, rec(1, c.t), "unknown", c.t));
    EXPECT_EQ(l.buckets.begin()->first.bucket_start, c.start);
  }
}

TEST(UsageLedgerObserve, CountersSaturate) {
  UsageLedger l = new_ledger(kWindow, 100);
  const auto max = std::numeric_limits<std::uint64_t>::max();
  ASSERT_TRUE(observe_record(l, rec(1, kNow, max), "a", kNow));
  ASSERT_TRUE(observe_record(l, rec(2, kNow, 1), "a", kNow));
  EXPECT_EQ(l.buckets.begin()->second.input_tokens, max);
  EXPECT_EQ(l.buckets.begin()->second.requests, 2u);
  EXPECT_EQ(l.buckets.begin()->second.output_tokens, 4u);
}

TEST(UsageLedgerCap, OlderRecordThanEveryKeptKeyIsCountedAndItsKeyDropped) {
  UsageLedger l = new_ledger(kWindow, 2);
  ASSERT_TRUE(observe_record(l, rec(100, 10), "a", 20));
  ASSERT_TRUE(observe_record(l, rec(200, 20), "a", 20));
  EXPECT_TRUE(observe_record(l, rec(300, 5), "a", 20));
  EXPECT_EQ(l.dedupe_overflowed, 1u);
  EXPECT_FALSE(l.seen.contains(300));
  EXPECT_EQ(l.seen.size(), 2u);
  // Only a re-read of the same line can count it twice; the overflow count reports that.
  EXPECT_TRUE(observe_record(l, rec(300, 5), "a", 20));
  EXPECT_EQ(l.dedupe_overflowed, 2u);
  EXPECT_EQ(l.seen.size(), l.seen_order.size());
}

TEST(UsageLedgerCap, EqualTimesDropTheSmallerKeyFirst) {
  UsageLedger l = new_ledger(kWindow, 2);
  ASSERT_TRUE(remember_dedupe_key(l, 9, 50));
  ASSERT_TRUE(remember_dedupe_key(l, 3, 50));
  ASSERT_TRUE(remember_dedupe_key(l, 5, 60));
  EXPECT_FALSE(l.seen.contains(3));
  EXPECT_TRUE(l.seen.contains(9));
  EXPECT_FALSE(remember_dedupe_key(l, 9, 70));
  EXPECT_EQ(new_ledger(kWindow, 0).dedupe_cap, 1u);
}

// Keys added in a scrambled order, some at equal times, through evictions at the cap and
// expiries at the cutoff: the kept keys and their saved order are those of a set ordered
// by (time, key).
TEST(UsageLedgerCap, KeptKeysAndTheirSavedOrderFollowTimeThenKey) {
  std::mt19937_64 rng(5);
  UsageLedger l = new_ledger(1000, 64);
  std::set<std::pair<std::int64_t, std::uint64_t>> model;
  std::uint64_t overflowed = 0;
  for (int i = 0; i < 5000; ++i) {
    const std::uint64_t key = rng() % 400;
    const std::int64_t now = 10'000 + i / 10;
    const std::int64_t time = now - static_cast<std::int64_t>(rng() % 1200);
    if (i % 7 == 0) {
      for (const std::int64_t cutoff = now - 1000; !model.empty() && model.begin()->first < cutoff;)
        model.erase(model.begin());
      UsageRecord r = rec(key, time);
      const bool fresh = std::none_of(model.begin(), model.end(), [&](const auto& e) { return e.second == key; });
      const bool in_window = time >= now - 1000;
      ASSERT_EQ(observe_record(l, r, "a", now), fresh && in_window) << i;
      if (!fresh || !in_window) continue;
    } else {
      const bool fresh = std::none_of(model.begin(), model.end(), [&](const auto& e) { return e.second == key; });
      ASSERT_EQ(remember_dedupe_key(l, key, time), fresh) << i;
      if (!fresh) continue;
    }
    model.emplace(time, key);
    while (model.size() > 64) {
      model.erase(model.begin());
      ++overflowed;
    }
  }
  EXPECT_EQ(l.dedupe_overflowed, overflowed);
  const auto saved = export_ledger_state(l).seen;
  ASSERT_EQ(saved.size(), model.size());
  std::size_t i = 0;
  for (const auto& [time, key] : model) {
    EXPECT_EQ(saved[i].first, key);
    EXPECT_EQ(saved[i].second, time);
    ++i;
  }
}

TEST(UsageLedgerCap, KeysBelowTheCutoffExpireOnObserve) {
  UsageLedger l = new_ledger(100, 10);
  ASSERT_TRUE(observe_record(l, rec(1, 1000), "a", 1000));
  ASSERT_TRUE(observe_record(l, rec(2, 1050), "a", 1050));
  // now 1150: cutoff 1050, key 1 (time 1000) leaves, key 2 (time 1050) stays.
  ASSERT_TRUE(observe_record(l, rec(3, 1150), "a", 1150));
  EXPECT_FALSE(l.seen.contains(1));
  EXPECT_TRUE(l.seen.contains(2));
}

TEST(UsageLedgerReport, GrownBucketStaysDirtyAfterMarkingTheEarlierCopy) {
  UsageLedger l = new_ledger(kWindow, 100);
  ASSERT_TRUE(observe_record(l, rec(1, kNow), "a", kNow));
  const auto listed = dirty_buckets(l);
  ASSERT_TRUE(observe_record(l, rec(2, kNow), "a", kNow));
  mark_buckets_reported(l, listed);
  EXPECT_EQ(l.dirty.size(), 1u);
  mark_buckets_reported(l, dirty_buckets(l));
  EXPECT_TRUE(l.dirty.empty());
}

TEST(UsageLedgerPrune, BucketAtTheCutoffStaysOneHourOlderGoesWithItsMark) {
  UsageLedger l = new_ledger(kWindow, 100);
  const std::int64_t cutoff = hour_start(kNow - kWindow);
  ASSERT_TRUE(observe_record(l, rec(1, cutoff + 10), "a", cutoff + 10));
  ASSERT_TRUE(observe_record(l, rec(2, cutoff - 3600), "a", cutoff - 3600));
  ASSERT_EQ(l.dirty.size(), 2u);
  prune_buckets(l, kNow);
  ASSERT_EQ(l.buckets.size(), 1u);
  EXPECT_EQ(l.buckets.begin()->first.bucket_start, cutoff);
  EXPECT_EQ(l.dirty.size(), 1u);
  EXPECT_EQ(l.seen.size(), 2u);  // keys expire only in observe
}

TEST(UsageLedgerOrder, IdsOrderByToolAccountModelAndStart) {
  UsageLedger l = new_ledger(kWindow, 100);
  ASSERT_TRUE(observe_record(l, rec(1, kNow, 1, "m", UsageTool::gemini), "a", kNow));
  ASSERT_TRUE(observe_record(l, rec(2, kNow, 1, "mb", UsageTool::claude_code), "a", kNow));
  ASSERT_TRUE(observe_record(l, rec(3, kNow, 1, "m", UsageTool::claude_code), "a", kNow));
  ASSERT_TRUE(observe_record(l, rec(4, kNow - 3600, 1, "m", UsageTool::claude_code), "a", kNow));
  ASSERT_TRUE(observe_record(l, rec(5, kNow, 1, "a", UsageTool::claude_code), "ab", kNow));
  std::vector<std::tuple<UsageTool, std::string, std::string, std::int64_t>> got;
  for (const auto& b : dirty_buckets(l)) got.emplace_back(b.tool, b.account_key, b.model, b.bucket_start);
  const std::int64_t h = hour_start(kNow);
  std::vector<std::tuple<UsageTool, std::string, std::string, std::int64_t>> want = {
      {UsageTool::claude_code, "a", "m", h - 3600},
      {UsageTool::claude_code, "a", "m", h},
      {UsageTool::claude_code, "a", "mb", h},
      {UsageTool::claude_code, "ab", "a", h},
      {UsageTool::gemini, "a", "m", h},
  };
  EXPECT_EQ(got, want);
}

TEST(UsageLedgerState, RestoreMarksOnlyCodexBucketsOfAnOldCatalog) {
  LedgerState s;
  UsageBucket codex;
  codex.tool = UsageTool::codex;
  codex.model = "gpt";
  UsageBucket cli = codex;
  cli.tool = UsageTool::codex_cli;
  s.buckets = {codex, cli};
  s.catalog_v2 = false;
  UsageLedger l = restore_ledger(s, kWindow, 10);
  auto out = export_ledger_state(l);
  ASSERT_EQ(out.buckets.size(), 2u);
  EXPECT_TRUE(out.buckets[0].legacy_slug);
  EXPECT_FALSE(out.buckets[1].legacy_slug);
  EXPECT_TRUE(out.catalog_v2);
  s.catalog_v2 = true;
  EXPECT_FALSE(export_ledger_state(restore_ledger(s, kWindow, 10)).buckets[0].legacy_slug);
}

TEST(UsageLedgerState, RestoreRepairsDirtyDuplicatesAndKeepsTheLargestSeenWithinTheCap) {
  LedgerState s;
  UsageBucket a;
  a.model = "m";
  a.input_tokens = 1;
  UsageBucket a2 = a;
  a2.input_tokens = 2;
  s.buckets = {a, a2};
  BucketId missing{UsageTool::gemini, "x", "y", 0};
  s.dirty = {a.id(), missing, a.id()};
  s.seen = {{5, 30}, {1, 10}, {4, 40}, {2, 20}, {3, 40}, {5, 99}};
  s.dedupe_overflowed = 7;
  UsageLedger l = restore_ledger(s, kWindow, 3);
  ASSERT_EQ(l.buckets.size(), 1u);
  EXPECT_EQ(l.buckets.begin()->second.input_tokens, 2u);
  EXPECT_EQ(l.dirty.size(), 1u);
  const auto out = export_ledger_state(l);
  std::vector<std::pair<std::uint64_t, std::int64_t>> want = {{5, 30}, {3, 40}, {4, 40}};
  EXPECT_EQ(out.seen, want);
  EXPECT_EQ(out.dedupe_overflowed, 7u);
}

TEST(UsageLedgerState, EmptyLedgerExportsEmptyLists) {
  const auto s = export_ledger_state(new_ledger(kWindow, 150'000));
  EXPECT_TRUE(s.buckets.empty());
  EXPECT_TRUE(s.dirty.empty());
  EXPECT_TRUE(s.seen.empty());
  EXPECT_EQ(s.dedupe_overflowed, 0u);
  EXPECT_TRUE(s.catalog_v2);
}

TEST(UsageLedgerState, EnumerationTextsRoundTrip) {
  for (auto t : {UsageTool::claude_code, UsageTool::codex, UsageTool::codex_cli, UsageTool::gemini})
    EXPECT_EQ(tool_from_text(tool_text(t)), t);
  EXPECT_EQ(tool_text(UsageTool::codex_cli), "codex-cli");
  EXPECT_FALSE(tool_from_text("Codex"));
  EXPECT_EQ(source_text(UsageSource::provider_api), "provider-api");
  EXPECT_FALSE(exactness_from_text(""));
  EXPECT_EQ(exactness_from_text("none"), UsageExactness::none);
}

}  // namespace
}  // namespace usage
