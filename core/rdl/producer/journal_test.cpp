#include "core/rdl/producer/journal.h"

#include <gtest/gtest.h>

#include "core/rdl/producer/limits.h"
#include "core/rdl/producer/test_support.h"

namespace {

using namespace rdl::producer;
namespace fx = rdl::producer::fixture;

rdl::QueueKey key_of(std::uint8_t b) {
  rdl::QueueKey k{};
  k.fill(b);
  return k;
}

QueuedEvent journaled(std::string id, std::string collector, std::optional<std::uint64_t> seq, std::uint64_t size = 10) {
  QueuedEvent e;
  e.event_id = std::move(id);
  e.event_type = "system.collector.error";
  e.size = size;
  base::Json env{{"collector", collector}};
  if (seq) env["sequence"] = *seq;
  e.set_json(env);
  return e;
}

void append(rdl::Bytes& to, const rdl::Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

TEST(Journal, ShortOrEmptyBytesGiveNothing) {
  rdl::QueueCipher c(key_of(1));
  for (std::size_t n = 0; n < 4; ++n) {
    rdl::Bytes b(n, 0);
    EXPECT_TRUE(read_journal_records(b, c).empty());
  }
}

TEST(Journal, StopsAtACutOrBadRecord) {
  rdl::QueueCipher c(key_of(1));
  rdl::QueueCipher other(key_of(2));
  rdl::Bytes j;
  append(j, seal_journal_record(journaled("a", "queue", 1), c));
  append(j, seal_journal_record(journaled("b", "queue", 2), c));
  rdl::Bytes cut = j;
  cut.insert(cut.end(), {0xff, 0x00, 0x00, 0x00, 1, 2, 3});
  auto two = read_journal_records(cut, c);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].event_id, "b");

  rdl::Bytes mixed;
  append(mixed, seal_journal_record(journaled("a", "queue", 1), c));
  append(mixed, seal_journal_record(journaled("x", "queue", 2), other));
  append(mixed, seal_journal_record(journaled("c", "queue", 3), c));
  auto one = read_journal_records(mixed, c);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].event_id, "a");

  // A payload that opens but is not a queued event ends the reading too.
  rdl::Bytes bad;
  auto sealed = c.seal(std::string_view("{\"event_id\":\"z\"}"));
  std::uint32_t n = sealed.size();
  for (int i = 0; i < 4; ++i) bad.push_back((n >> (8 * i)) & 0xff);
  append(bad, sealed);
  append(bad, seal_journal_record(journaled("d", "queue", 1), c));
  EXPECT_TRUE(read_journal_records(bad, c).empty());
}

TEST(Journal, MergeSkipsHeldKeysAndRaisesSequences) {
  Producer p = fx::fresh();
  p.sequences["queue"] = 35;
  append_bounded(p, journaled("held", "queue", 20));
  std::vector<QueuedEvent> recs{journaled("held", "queue", 20), journaled("n1", "queue", 40),
                                journaled("n2", "queue", 30), journaled("n3", "hook.x", std::nullopt),
                                journaled("n4", "otel.y", 4)};
  EXPECT_EQ(merge_journal_records(p, recs), 4u);
  EXPECT_EQ(p.events.size(), 5u);
  EXPECT_EQ(p.sequences.at("queue"), 40u);
  EXPECT_FALSE(p.sequences.contains("hook.x"));
  EXPECT_EQ(p.sequences.at("otel.y"), 4u);
  EXPECT_TRUE(p.journal_pending.empty());
  p.pending_drops.overflow["t"] = 1;
  check_overflow(p, 1);
  EXPECT_EQ(p.events.back().json()["sequence"], 41);
}

TEST(Journal, ReplayIntoAFullQueueEvicts) {
  Producer p = fx::fresh(25);
  append_bounded(p, journaled("a", "queue", 1));
  rdl::QueueCipher c(key_of(3));
  rdl::Bytes j;
  append(j, seal_journal_record(journaled("b", "queue", 2), c));
  append(j, seal_journal_record(journaled("c", "queue", 3), c));
  EXPECT_EQ(replay_journal(p, j, c), 2u);
  EXPECT_EQ(p.events.size(), 2u);
  EXPECT_EQ(p.dropped_total, 1u);
}

TEST(Journal, RecordLayout) {
  rdl::QueueCipher c(key_of(1));
  auto e = journaled("a", "queue", 1);
  auto rec = seal_journal_record(e, c);
  std::string text;
  write_queued_event(text, e);
  ASSERT_GE(rec.size(), 4u);
  std::uint32_t n = rec[0] | (rec[1] << 8) | (rec[2] << 16) | (rec[3] << 24);
  EXPECT_EQ(n, rec.size() - 4);
  EXPECT_EQ(n, text.size() + rdl::kQueueSealOverhead);
}

}  // namespace
