#include "app/observe/hook_bridge/stats.h"

#include <gtest/gtest.h>

namespace hook_bridge {
namespace {

TEST(StatLabel, KeepsOnlyLabelCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"claude_code", "claude_code"},
      {"gemini-cli.v2", "gemini-cli.v2"},
      {"a b/c\n", "abc"},
      {"", "-"},
      {"\xc3\xa9/ !", "-"},
      {std::string(60, 'x'), std::string(48, 'x')},
      {std::string(10, ' ') + std::string(50, 'y'), std::string(48, 'y')},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(stat_label(in), want) << in;
}

TEST(CountKey, ThirtyThirdLabelCountsAsOther) {
  CounterMap map;
  for (int i = 0; i < 32; ++i) count_key(map, "rt" + std::to_string(i));
  count_key(map, "rt-new");
  count_key(map, "rt-newer");
  count_key(map, "rt5");
  EXPECT_EQ(map.size(), 33u);
  EXPECT_EQ(map.at("other"), 2u);
  EXPECT_EQ(map.at("rt5"), 2u);
  EXPECT_FALSE(map.contains("rt-new"));
}

TEST(CounterMapText, LabelOrderOrDash) {
  EXPECT_EQ(counter_map_text({}), "-");
  EXPECT_EQ(counter_map_text({{"b", 2}, {"a", 1}}), "a=1 b=2");
  EXPECT_TRUE(counter_maps_equal({{"a", 1}}, {{"a", 1}}));
  EXPECT_FALSE(counter_maps_equal({{"a", 1}}, {{"a", 2}}));
}

TEST(EmitOutcomeLabel, EveryKindAndReason) {
  EXPECT_EQ(emit_outcome_label(rdl::EmitOutcome::queued("id", 1, 0)), "queued");
  EXPECT_EQ(emit_outcome_label(rdl::EmitOutcome::buffered()), "deferred");
  EXPECT_EQ(emit_outcome_label(rdl::EmitOutcome::not_produced()), "legacy");
  const char* names[] = {"unknown_type",     "above_level",      "blocked_category", "personal_account",
                         "content_in_attributes", "private_category", "special_category", "rejected_by_server"};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(emit_outcome_label(rdl::EmitOutcome::dropped(static_cast<rdl::DropReason>(i))),
              std::string("dropped:") + names[i]);
}

TEST(StatsLine, EmptyAndFilled) {
  StatsSnapshot s;
  EXPECT_EQ(stats_line(s, 0),
            "hook bridge: frames=0 mapped=0 malformed=0 replayed=0 refused=0 runtimes=[-] no_device=0 unmapped=[-] "
            "collector_off=0 emit=[deferred=0 legacy=0 queued=0] skill=[-] tools_lists=0 proxy_unmapped=0 "
            "spool_bytes=0");
  s.frames = 5;
  s.mapped = 4;
  s.malformed = 1;
  s.replayed = 2;
  s.refused = 3;
  s.runtimes = {{"claude_code", 4}, {"proxy", 1}};
  s.no_device = 1;
  s.unmapped = {{"codex/-", 1}};
  s.collector_off = 2;
  s.emit = {{"queued", 3}, {"dropped:above_level", 2}};
  s.skill = {{"queued", 1}};
  s.tools_lists = 6;
  s.proxy_unmapped = 7;
  EXPECT_EQ(stats_line(s, 123),
            "hook bridge: frames=5 mapped=4 malformed=1 replayed=2 refused=3 runtimes=[claude_code=4 proxy=1] "
            "no_device=1 unmapped=[codex/-=1] collector_off=2 emit=[deferred=0 dropped:above_level=2 legacy=0 "
            "queued=3] skill=[queued=1] tools_lists=6 proxy_unmapped=7 spool_bytes=123");
}

TEST(ReportDue, FirstThenOnlyChangesAfter900Seconds) {
  StatsSnapshot a, b;
  b.frames = 1;
  EXPECT_TRUE(report_due(std::nullopt, a, 0));
  const BridgeReport last{a, 1'000'000};
  EXPECT_FALSE(report_due(last, b, 1'000'000 + 899'999));
  EXPECT_FALSE(report_due(last, a, 1'000'000 + 900'000));
  EXPECT_TRUE(report_due(last, b, 1'000'000 + 900'000));
  StatsSnapshot c = a;
  c.emit["queued"] = 1;
  EXPECT_TRUE(report_due(last, c, 1'000'000 + 2'000'000));
}

TEST(BridgeStats, SnapshotCopiesEveryValue) {
  BridgeStats stats;
  stats.frames += 2;
  stats.refused += 1;
  stats.count_runtime("codex");
  stats.count_no_device();
  stats.count_unmapped("codex/Stop");
  stats.count_collector_off();
  stats.count_emit(rdl::EmitOutcome::buffered());
  stats.count_skill(rdl::EmitOutcome::not_produced());
  stats.count_tools_list();
  stats.count_proxy_unmapped();
  const StatsSnapshot s = stats.snapshot();
  EXPECT_EQ(s.frames, 2u);
  EXPECT_EQ(s.refused, 1u);
  EXPECT_EQ(s.runtimes, (CounterMap{{"codex", 1}}));
  EXPECT_EQ(s.no_device, 1u);
  EXPECT_EQ(s.unmapped, (CounterMap{{"codex/Stop", 1}}));
  EXPECT_EQ(s.collector_off, 1u);
  EXPECT_EQ(s.emit, (CounterMap{{"deferred", 1}}));
  EXPECT_EQ(s.skill, (CounterMap{{"legacy", 1}}));
  EXPECT_EQ(s.tools_lists, 1u);
  EXPECT_EQ(s.proxy_unmapped, 1u);
}

}  // namespace
}  // namespace hook_bridge
