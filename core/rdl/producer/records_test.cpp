#include "core/rdl/producer/records.h"

#include <gtest/gtest.h>

#include "core/rdl/producer/producer.h"
#include "core/rdl/producer/snapshot.h"
#include "core/rdl/producer/test_support.h"

namespace {

using namespace rdl::producer;
namespace fx = rdl::producer::fixture;

constexpr const char* kEmpty =
    R"({"version":1,"events":[],"sequences":{},"revisions":{},"pending_drops":{"overflow":{},"expired":{}},)"
    R"("dropped_total":0,"quarantine":[],"sequence_floor":0,"revision_floor":0,"last_heartbeat_ms":null,)"
    R"("drops_by_collector":{}})";

TEST(SnapshotText, EmptyProducerWritesTheFixedText) {
  Producer p = fx::fresh();
  EXPECT_EQ(snapshot_text(p), kEmpty);
}

TEST(SnapshotText, RoundTripKeepsEveryPersistedField) {
  Producer p = fx::fresh();
  enqueue(p, fx::event("ai.prompt.submitted"), 1000);
  auto agg = fx::event("ai.usage.hourly");
  agg.natural_key = std::vector<std::string>{"k"};
  enqueue(p, agg, 2000);
  p.pending_drops.overflow["a.b"] = 2;
  p.pending_drops.expired["c.d"] = 3;
  p.dropped_total = 7;
  p.drops_by_collector["otel.x"] = 4;
  p.last_heartbeat_ms = -12;
  p.sequence_floor = 9;
  p.revision_floor = 11;
  Quarantined q;
  q.event = p.events.front();
  q.code = "payload_too_large";
  q.at_ms = 5;
  p.quarantine.push_back(q);
  std::string text = snapshot_text(p);
  auto back = read_snapshot(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  Producer again = new_producer(Identity{}, std::move(*back), Bounds{}, fx::counting_random());
  EXPECT_EQ(snapshot_text(again), text);
  EXPECT_EQ(again.queued_bytes, p.queued_bytes);
  EXPECT_EQ(again.quarantined_bytes, q.event.size + q.code.size());
}

TEST(SnapshotReader, DefaultsAndRequiredMembers) {
  auto snap = read_snapshot(
      R"({"version":1,"events":[],"sequences":{},"revisions":{},"pending_drops":{"overflow":{},"expired":{}},)"
      R"("dropped_total":0,"quarantine":[]})");
  ASSERT_TRUE(snap.has_value()) << snap.error().message;
  EXPECT_EQ(snap->sequence_floor, 0u);
  EXPECT_EQ(snap->revision_floor, 0u);
  EXPECT_FALSE(snap->last_heartbeat_ms.has_value());
  EXPECT_TRUE(snap->drops_by_collector.empty());

  auto missing = read_snapshot(
      R"({"version":1,"events":[],"sequences":{},"revisions":{},"pending_drops":{"overflow":{},"expired":{}},)"
      R"("dropped_total":0})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("quarantine"), std::string::npos) << missing.error().message;
}

TEST(SnapshotReader, RefusalsAndAcceptances) {
  const std::string base_events = R"("sequences":{},"revisions":{},"pending_drops":{"overflow":{},"expired":{}},)"
                                  R"("dropped_total":0,"quarantine":[])";
  struct Case {
    std::string text;
    bool ok;
  };
  const std::string ev = R"({"event_id":"e","event_type":"t","enqueued_ms":1,"size":2,"json":{"a":1}})";
  const Case cases[] = {
      // unknown members with array values at every level are skipped
      {R"({"x":[1,{"y":[]}],"version":1,"events":[{"z":[[]],"event_id":"e","event_type":"t","enqueued_ms":1,"size":2,"json":{}}],)" +
           base_events + R"(,"pending":[{"q":1}]})",
       true},
      {R"({"version":1,"events":[],"events":[],)" + base_events + "}", false},
      {R"({"version":1,"events":[],)" + base_events + R"(,"revisions":{}})", false},
      {R"({"version":1,"events":[],"sequences":{},"revisions":{"a":{"revision":4294967296,"seen_ms":1}},)"
       R"("pending_drops":{"overflow":{},"expired":{}},"dropped_total":0,"quarantine":[]})",
       false},
      {R"({"version":1,"events":[],"sequences":{},"revisions":{"a":{"revision":4294967295,"seen_ms":-5}},)"
       R"("pending_drops":{"overflow":{},"expired":{}},"dropped_total":0,"quarantine":[]})",
       true},
      {R"({"version":1,"events":[{"event_id":"e","event_type":"t","enqueued_ms":1,"size":-2,"json":{}}],)" + base_events + "}",
       false},
      {R"({"version":1,"events":[{"event_id":"e","event_type":"t","enqueued_ms":1.0,"size":2,"json":{}}],)" + base_events + "}",
       false},
      {R"({"version":1,"events":[{"event_id":"e","event_type":"t","enqueued_ms":1,"size":2}],)" + base_events + "}", false},
      {R"({"version":1,"events":[)" + ev + R"(],)" + base_events + "}\n", true},
      {R"({"version":1,"events":[)" + ev + R"(],)" + base_events + "} \t\r\n", true},
      {R"({"version":1,"events":[)" + ev + R"(],)" + base_events + "}x", false},
      {R"({"version":7,"events":[],)" + base_events + "}", true},
      {R"({"version":1,"events":[],"sequences":{"a":1,"a":5},"revisions":{},"pending_drops":{"overflow":{},"expired":{}},)"
       R"("dropped_total":0,"quarantine":[]})",
       true},
      {R"({"version":1,"events":[],"sequences":{"a":-1},"revisions":{},"pending_drops":{"overflow":{},"expired":{}},)"
       R"("dropped_total":0,"quarantine":[]})",
       false},
      {R"({"version":1,"events":[{"event_id":"e","event_type":"t","enqueued_ms":1,"size":2,"json":{"a":1,"a":2}}],)" +
           base_events + "}",
       false},
      {"[]", false},
      {"", false},
      {R"({"version":1,"events":{},)" + base_events + "}", false},
      {R"({"version":1,"events":[],)" + base_events + R"(,"last_heartbeat_ms":"x"})", false},
      {R"({"version":1,"events":[],)" + base_events + R"(,"last_heartbeat_ms":-3})", true},
  };
  for (const auto& c : cases) {
    auto r = read_snapshot(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text << (r ? "" : " -> " + r.error().message);
  }
  auto dup = read_snapshot(R"({"version":1,"events":[],"sequences":{"a":1,"a":5},"revisions":{},)"
                           R"("pending_drops":{"overflow":{},"expired":{}},"dropped_total":0,"quarantine":[]})");
  ASSERT_TRUE(dup.has_value());
  EXPECT_EQ(dup->sequences.at("a"), 5u);
}

TEST(QueueKey, FromTheEnvelopeRevision) {
  auto e = read_queued_event(R"({"event_id":"e","event_type":"t","enqueued_ms":1,"size":3,"json":"x"})");
  ASSERT_TRUE(e.has_value()) << e.error().message;
  EXPECT_EQ(e->json_text(), "\"x\"");
  EXPECT_EQ(queue_key(*e), "e#0");
  auto r = read_queued_event(R"({"event_id":"e","event_type":"t","enqueued_ms":1,"size":3,"json":{"revision":3}})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(queue_key(*r), "e#3");
  auto neg = read_queued_event(R"({"event_id":"e","event_type":"t","enqueued_ms":1,"size":3,"json":{"revision":-3}})");
  EXPECT_EQ(queue_key(*neg), "e#0");
}

TEST(SnapshotReader, DerivedTotals) {
  auto mk = [](const char* type, int size) {
    return std::string(R"({"event_id":"e","event_type":")") + type + R"(","enqueued_ms":1,"size":)" +
           std::to_string(size) + R"(,"json":{}})";
  };
  std::string text = R"({"version":1,"events":[)" + mk("a.b", 100) + "," + mk("c.d", 250) + "," +
                     mk("system.queue.overflow", 50) +
                     R"(],"sequences":{},"revisions":{},"pending_drops":{"overflow":{},"expired":{}},)"
                     R"("dropped_total":0,"quarantine":[]})";
  auto snap = read_snapshot(text);
  ASSERT_TRUE(snap.has_value()) << snap.error().message;
  Producer p = new_producer(Identity{}, std::move(*snap), Bounds{}, fx::counting_random());
  EXPECT_EQ(p.queued_bytes, 400u);
  EXPECT_EQ(p.overflow_events_queued, 1u);
  EXPECT_EQ(p.change_count, 0u);
}

TEST(SnapshotSeal, OpensOnlyWithTheKey) {
  Producer p = fx::fresh();
  enqueue(p, fx::event("ai.prompt.submitted"), 1000);
  rdl::QueueKey key{};
  key[0] = 1;
  rdl::QueueKey other{};
  rdl::QueueCipher cipher(key);
  auto sealed = seal_snapshot(p, cipher);
  auto opened = open_snapshot(sealed, cipher);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->events.size(), 1u);
  auto wrong = open_snapshot(sealed, rdl::QueueCipher(other));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, SnapshotError::Kind::sealed);
  auto garbage = rdl::QueueCipher(key).seal(std::string_view("{\"version\":1}"));
  auto unreadable = open_snapshot(garbage, cipher);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().kind, SnapshotError::Kind::unreadable);
}

}  // namespace
