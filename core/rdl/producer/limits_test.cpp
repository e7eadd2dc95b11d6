#include "core/rdl/producer/limits.h"

#include <gtest/gtest.h>

#include "core/rdl/producer/test_support.h"

namespace {

using namespace rdl::producer;
namespace fx = rdl::producer::fixture;

QueuedEvent sized(std::string type, std::uint64_t size, std::int64_t at = 0, std::string collector = "otel.x") {
  QueuedEvent e;
  e.event_id = "id-" + type + "-" + std::to_string(at);
  e.event_type = std::move(type);
  e.enqueued_ms = at;
  e.size = size;
  e.set_json(base::Json{{"collector", collector}});
  return e;
}

base::Json attrs_of_last(const Producer& p) { return p.events.back().json()["attributes"]; }

TEST(AppendBounded, EvictsTheFrontAndReportsOnce) {
  Producer p = fx::fresh(1000);
  append_bounded(p, sized("a.one", 400, 1));
  append_bounded(p, sized("a.two", 400, 2));
  append_bounded(p, sized("a.three", 400, 3));
  ASSERT_EQ(p.events.size(), 2u);
  EXPECT_EQ(p.events.front().event_type, "a.two");
  EXPECT_EQ(p.pending_drops.overflow.at("a.one"), 1u);
  EXPECT_EQ(p.dropped_total, 1u);
  EXPECT_EQ(p.drops_by_collector.at("otel.x"), 1u);
  check_overflow(p, 10);
  ASSERT_EQ(p.events.back().event_type, "system.queue.overflow");
  base::Json a = attrs_of_last(p);
  EXPECT_EQ(a["morvenet.queue.dropped"], 1);
  EXPECT_EQ(a["morvenet.health.detail"], "overflow=1 expired=0");
  EXPECT_EQ(a["morvenet.queue.dropped_by_type"], base::Json({{"a.one", 1}}));
  EXPECT_FALSE(p.pending_drops.overflow.contains("a.one"));
  EXPECT_EQ(p.overflow_events_queued, 1u);
  EXPECT_EQ(p.journal_pending.size(), 1u);
}

TEST(AppendBounded, ProtectedTypesGoLast) {
  Producer p = fx::fresh(1000);
  append_bounded(p, sized("policy.deter.succeeded", 400));
  append_bounded(p, sized("access.export.created", 400));
  append_bounded(p, sized("os.process.started", 100));
  append_bounded(p, sized("policy.intervention", 200));
  ASSERT_EQ(p.events.size(), 3u);
  EXPECT_EQ(p.pending_drops.overflow.count("os.process.started"), 1u);
  // Every remaining event is protected: the front goes.
  append_bounded(p, sized("policy.decision", 300));
  EXPECT_EQ(p.events.front().event_type, "access.export.created");
}

TEST(AppendBounded, OneOversizedEventStays) {
  Producer p = fx::fresh(1000);
  append_bounded(p, sized("a.big", 5000));
  EXPECT_EQ(p.events.size(), 1u);
  EXPECT_EQ(p.dropped_total, 0u);
  append_bounded(p, sized("a.small", 10));
  ASSERT_EQ(p.events.size(), 1u);
  EXPECT_EQ(p.events.front().event_type, "a.small");
}

TEST(CheckOverflow, WaitsForTheQueuedReportAndSumsBothKinds) {
  Producer p = fx::fresh(1000);
  for (int i = 0; i < 3; ++i) p.pending_drops.overflow["a.b"] += 1;
  p.pending_drops.expired["a.b"] = 2;
  p.pending_drops.expired["c.d"] = 1;
  check_overflow(p, 5);
  base::Json a = attrs_of_last(p);
  EXPECT_EQ(a["morvenet.queue.dropped"], 6);
  EXPECT_EQ(a["morvenet.health.detail"], "overflow=3 expired=3");
  EXPECT_EQ(a["morvenet.queue.dropped_by_type"], base::Json({{"a.b", 5}, {"c.d", 1}}));
  EXPECT_EQ(p.events.back().json()["collector"], "queue");
  // While it waits, further drops only accumulate.
  p.pending_drops.overflow["x.y"] = 1;
  check_overflow(p, 6);
  EXPECT_EQ(p.events.size(), 1u);
  EXPECT_EQ(p.pending_drops.overflow.at("x.y"), 1u);
  take_events_by_key(p, {queue_key(p.events.front())});
  EXPECT_EQ(p.overflow_events_queued, 0u);
  check_overflow(p, 7);
  EXPECT_EQ(p.events.size(), 1u);
}

TEST(Expire, BoundaryAndRevisionSweep) {
  Producer p = fx::fresh();
  std::int64_t now = 10'000'000'000;
  append_bounded(p, sized("a.old", 10, now - kMaxAgeMs - 1));
  append_bounded(p, sized("a.edge", 10, now - kMaxAgeMs));
  append_bounded(p, sized("policy.x", 10, now - kMaxAgeMs - 5));  // behind a survivor: kept
  p.revisions["gone"] = RevisionEntry{1, now - kRevisionForgetMs - 1};
  p.revisions["kept"] = RevisionEntry{1, now - kRevisionForgetMs};
  expire(p, now);
  ASSERT_EQ(p.events.size(), 2u);
  EXPECT_EQ(p.events.front().event_type, "a.edge");
  EXPECT_EQ(p.pending_drops.expired.at("a.old"), 1u);
  EXPECT_EQ(p.dropped_total, 1u);
  EXPECT_FALSE(p.revisions.contains("gone"));
  EXPECT_TRUE(p.revisions.contains("kept"));
  EXPECT_EQ(p.last_revision_sweep_ms, now);
  // No second sweep within the hour.
  p.revisions["gone2"] = RevisionEntry{1, 0};
  expire(p, now + kRevisionSweepMs - 1);
  EXPECT_TRUE(p.revisions.contains("gone2"));
  expire(p, now + kRevisionSweepMs);
  EXPECT_FALSE(p.revisions.contains("gone2"));
}

TEST(RecordOverflowDrops, CountsWithoutTouchingTotals) {
  Producer p = fx::fresh();
  record_overflow_drops(p, "ai.tool_call.completed", 0);
  EXPECT_EQ(p.change_count, 0u);
  record_overflow_drops(p, "ai.tool_call.completed", 7);
  EXPECT_EQ(p.dropped_total, 0u);
  check_overflow(p, 1);
  EXPECT_EQ(attrs_of_last(p)["morvenet.queue.dropped_by_type"]["ai.tool_call.completed"], 7);
}

TEST(TakeEventsByKey, MatchesRevisionAndKeepsOrder) {
  Producer p = fx::fresh();
  auto e1 = sized("a.one", 10);
  auto e2 = sized("a.two", 20);
  e2.set_json(base::Json{{"revision", 3}});
  auto e3 = sized("a.three", 30);
  append_bounded(p, e1);
  append_bounded(p, e2);
  append_bounded(p, e3);
  auto none = take_events_by_key(p, {e2.event_id + "#0"});
  EXPECT_TRUE(none.empty());
  auto cc = p.change_count;
  auto taken = take_events_by_key(p, {e3.event_id + "#0", e1.event_id + "#0"});
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].event_type, "a.one");
  EXPECT_EQ(taken[1].event_type, "a.three");
  EXPECT_EQ(p.queued_bytes, 20u);
  EXPECT_EQ(p.change_count, cc + 1);
  EXPECT_EQ(p.dropped_total, 0u);
}

TEST(Eviction, UnknownCollectorCountedAsUnknown) {
  Producer p = fx::fresh(10);
  QueuedEvent e = sized("a.b", 8);
  e.set_json(base::Json{{"collector", 5}});
  append_bounded(p, e);
  append_bounded(p, sized("a.c", 8));
  EXPECT_EQ(p.drops_by_collector.at("unknown"), 1u);
}

}  // namespace
