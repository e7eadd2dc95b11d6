#include "app/account/device_sync/bodies.h"

#include <gtest/gtest.h>

#include "app/account/device_sync/gatherers.h"
#include "base/json.h"
#include "base/time_text.h"

namespace device_sync {
namespace {

constexpr std::int64_t kNow = 1'767'225'600;  // 2026-01-01T00:00:00Z

UsageRow row(std::int64_t start, std::string model = "m") {
  UsageRow r;
  r.tool = "claude-code";
  r.account_key = "unknown";
  r.model = std::move(model);
  r.bucket_start = usage::format_utc_timestamp(start);
  r.input_tokens = 1;
  r.requests = 1;
  r.source = "transcript";
  r.exactness = "exact";
  return r;
}

std::vector<UsageRow> rows(std::size_t n) {
  std::vector<UsageRow> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(row(kNow - 3600 * static_cast<std::int64_t>(i % 100), "m" + std::to_string(i)));
  return out;
}

Snapshot full_snapshot() {
  Snapshot s;
  s.collection_level = "usage";
  s.snapshot_hash = "abc";
  s.sections["status"] = R"({"health":"healthy"})";
  s.sections["apps"] = "[]";
  s.sections["identity"] = R"({"platform":"linux"})";
  return s;
}

TEST(DeviceSyncBodies, UsageRowText) {
  usage::UsageBucket b;
  b.tool = usage::UsageTool::codex_cli;
  b.account_key = "k";
  b.model = "gpt-5";
  b.bucket_start = 3600;
  b.input_tokens = 1;
  b.output_tokens = 2;
  b.cache_read_tokens = 3;
  b.cache_write_5m_tokens = 4;
  b.cache_write_1h_tokens = 5;
  b.reasoning_tokens = 6;
  b.requests = 7;
  b.exactness = usage::UsageExactness::partial;
  EXPECT_EQ(serialize_usage_row(usage_row_from_bucket(b)),
            R"({"tool":"codex-cli","account_key":"k","model":"gpt-5","bucket_start":"1970-01-01T01:00:00Z",)"
            R"("input_tokens":1,"output_tokens":2,"cache_read_tokens":3,"cache_write_5m_tokens":4,)"
            R"("cache_write_1h_tokens":5,"reasoning_tokens":6,"requests":7,"source":"transcript","exactness":"partial"})");
  // The tool is the snapshot's slug, not the ledger's word.
  struct Case {
    usage::UsageTool tool;
    bool legacy;
    std::string_view slug;
  };
  for (const Case& c : std::initializer_list<Case>{{usage::UsageTool::claude_code, false, "claude-code"},
                                                   {usage::UsageTool::codex, false, "chatgpt"},
                                                   {usage::UsageTool::codex, true, "codex"},
                                                   {usage::UsageTool::codex_cli, false, "codex-cli"},
                                                   {usage::UsageTool::gemini, false, "gemini-cli"}}) {
    b.tool = c.tool;
    b.legacy_slug = c.legacy;
    EXPECT_EQ(usage_row_from_bucket(b).tool, c.slug);
  }
}

TEST(DeviceSyncBodies, SnapshotTextOrderAndAbsentSections) {
  Snapshot s;
  EXPECT_EQ(serialize_snapshot(s), R"({"schema":1,"org_attested":true,"collection_level":"off"})");
  s = full_snapshot();
  s.sections["external_accounts"] = "[]";
  s.sections["accounts"] = "[1]";
  s.usage_buckets = std::vector<UsageRow>{};
  EXPECT_EQ(serialize_snapshot(s),
            R"({"schema":1,"org_attested":true,"collection_level":"usage","snapshot_hash":"abc",)"
            R"("status":{"health":"healthy"},"apps":[],"accounts":[1],"usage_buckets":[],)"
            R"("identity":{"platform":"linux"},"external_accounts":[]})");
}

TEST(DeviceSyncBodies, RowFilterTable) {
  auto with = [](auto f) {
    UsageRow r = row(kNow);
    f(r);
    return r;
  };
  struct Case {
    const char* name;
    UsageRow r;
    bool sent;
  } cases[] = {
      {"now", row(kNow), true},
      {"+3540 s", row(kNow + 3540), true},
      {"+3541 s", row(kNow + 3541), false},
      {"-3,023,940 s", row(kNow - 3'023'940), true},
      {"-3,023,941 s", row(kNow - 3'023'941), false},
      {"35 days old", row(kNow - 35 * 86400), false},
      {"10^10 output", with([](UsageRow& r) { r.output_tokens = 10'000'000'000ULL; }), true},
      {"10^10+1 output", with([](UsageRow& r) { r.output_tokens = 10'000'000'001ULL; }), false},
      {"10^10+1 reasoning", with([](UsageRow& r) { r.reasoning_tokens = 10'000'000'001ULL; }), false},
      {"10^6 requests", with([](UsageRow& r) { r.requests = 1'000'000; }), true},
      {"10^6+1 requests", with([](UsageRow& r) { r.requests = 1'000'001; }), false},
      {"bad start", with([](UsageRow& r) { r.bucket_start = "yesterday"; }), false},
  };
  for (const auto& c : cases) EXPECT_EQ(usage_row_sendable(c.r, kNow), c.sent) << c.name;
  EXPECT_EQ(filter_usage_rows({row(kNow), row(kNow + 3541), row(kNow - 1)}, kNow).size(), 2u);
}

TEST(DeviceSyncBodies, ChunksByCountAndBytes) {
  const auto r = row(kNow);
  const std::size_t size = serialize_usage_row(r).size() + 1;
  struct Case {
    std::size_t rows, budget;
    std::vector<std::size_t> want;
  } cases[] = {
      {0, 1000, {}},
      {3000, kBodyBudgetBytes, {1500, 1500}},
      {3001, kBodyBudgetBytes, {1500, 1500, 1}},
      {5, 2 * size, {2, 2, 1}},
      {3, 0, {1, 1, 1}},
      {2, size - 1, {1, 1}},
  };
  for (const auto& c : cases) {
    std::vector<UsageRow> in(c.rows, r);
    std::vector<std::size_t> got;
    for (const auto& chunk : chunk_usage_rows(in, c.budget)) got.push_back(chunk.size());
    EXPECT_EQ(got, c.want) << c.rows << " rows, budget " << c.budget;
  }
}

TEST(DeviceSyncBodies, ThreeThousandRowsGiveTwoBodies) {
  for (std::size_t n : {3000u, 3001u}) {
    Snapshot s = full_snapshot();
    s.usage_buckets = rows(n);
    const auto bodies = assemble_sections(s);
    ASSERT_EQ(bodies.size(), n == 3000 ? 2u : 3u);
    EXPECT_EQ(bodies[0].usage_buckets->size(), 1500u);
    EXPECT_EQ(bodies[0].snapshot_hash, "abc");
    EXPECT_TRUE(bodies[0].sections.contains(std::string_view("status")));
    EXPECT_EQ(bodies[1].usage_buckets->size(), 1500u);
    EXPECT_FALSE(bodies[1].snapshot_hash);
    EXPECT_FALSE(bodies[1].sections.contains(std::string_view("status")));
    EXPECT_FALSE(bodies[1].sections.contains(std::string_view("apps")));
    EXPECT_TRUE(bodies[1].sections.contains(std::string_view("identity")));
    if (n == 3001) {
      EXPECT_EQ(bodies[2].usage_buckets->size(), 1u);
    }
    std::size_t total = 0;
    for (const auto& b : bodies) {
      EXPECT_LE(serialize_snapshot(b).size(), kBodyBudgetBytes);
      total += b.usage_buckets->size();
    }
    EXPECT_EQ(total, n);
  }
}

TEST(DeviceSyncBodies, OversizedSnapshotGivesOneRowABody) {
  // A section every body carries is over the budget: each row goes alone.
  Snapshot s = full_snapshot();
  s.sections["skills"] = "[\"" + std::string(kBodyBudgetBytes, 'x') + "\"]";
  s.usage_buckets = rows(3);
  auto bodies = assemble_sections(s);
  ASSERT_EQ(bodies.size(), 3u);
  for (const auto& b : bodies) {
    EXPECT_EQ(b.usage_buckets->size(), 1u);
    EXPECT_TRUE(b.sections.contains(std::string_view("skills")));
  }
  EXPECT_TRUE(bodies[0].sections.contains(std::string_view("status")));
  EXPECT_FALSE(bodies[1].sections.contains(std::string_view("status")));
  // A hashed section over the budget: the first body has one row, the later bodies
  // (without it) share the rest.
  s.sections.erase("skills");
  s.sections["inventory"] = "[\"" + std::string(kBodyBudgetBytes, 'x') + "\"]";
  bodies = assemble_sections(s);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].usage_buckets->size(), 1u);
  EXPECT_EQ(bodies[1].usage_buckets->size(), 2u);
  EXPECT_FALSE(bodies[1].sections.contains(std::string_view("inventory")));
}

TEST(DeviceSyncBodies, EmptyAndStrippedSnapshots) {
  // Nothing but the head: no body.
  Snapshot head;
  head.snapshot_hash = "abc";
  EXPECT_TRUE(assemble_sections(head).empty());
  head.usage_buckets = std::vector<UsageRow>{};
  EXPECT_TRUE(assemble_sections(head).empty());
  // Stripped: the hashed sections and the hash go, the rest and the rows stay.
  Snapshot s = full_snapshot();
  s.sections["accounts"] = "[]";
  s.sections["inventory"] = "[]";
  s.usage_buckets = rows(1);
  const Snapshot stripped = strip_hashed_sections(s);
  EXPECT_EQ(serialize_snapshot(stripped),
            R"({"schema":1,"org_attested":true,"collection_level":"usage","usage_buckets":[)" +
                serialize_usage_row(rows(1)[0]) + R"(],"identity":{"platform":"linux"}})");
  EXPECT_FALSE(carries_full_sections(stripped));
  EXPECT_TRUE(carries_full_sections(s));
  // Only rows: one body of rows.
  const auto bodies = assemble_sections(strip_hashed_sections(s));
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].usage_buckets->size(), 1u);
}

TEST(DeviceSyncBodies, StandInBuilder) {
  const Gatherers g = stand_in_gatherers();
  GatherRequest req;
  req.agent_status = base::Json{{"health", "healthy"}};
  const Snapshot s = g.build(req, g.gather(req), rows(2), 3);
  EXPECT_EQ(s.collection_level, "usage");
  EXPECT_EQ(s.sections.size(), 1u);
  EXPECT_EQ(s.sections.at("status"), R"({"health":"healthy"})");
  EXPECT_EQ(s.snapshot_hash, hashed_sections_digest(base::Json{{"status", {{"health", "healthy"}}}}));
  EXPECT_EQ(s.snapshot_hash->size(), 64u);
  EXPECT_EQ(s.usage_buckets->size(), 2u);
  // Below the usage level no rows are built.
  EXPECT_FALSE(g.build(req, {}, rows(2), 2).usage_buckets);
  EXPECT_EQ(g.build(req, {}, std::nullopt, 0).collection_level, "off");
}

TEST(DeviceSyncBodies, AccountKeyForTool) {
  const std::vector<AccountKey> accounts = {{"chatgpt", "k1"}, {"claude-code", "k2"}, {"claude-code", "k3"}};
  EXPECT_EQ(account_key_for_tool(accounts, usage::UsageTool::claude_code), "k2");
  EXPECT_EQ(account_key_for_tool(accounts, usage::UsageTool::codex), "k1");
  EXPECT_EQ(account_key_for_tool(accounts, usage::UsageTool::codex_cli), "unknown");
}

}  // namespace
}  // namespace device_sync
