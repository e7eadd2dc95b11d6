#include "core/rdl/producer/producer.h"

#include <gtest/gtest.h>

#include "core/rdl/producer/health.h"
#include "core/rdl/producer/limits.h"
#include "core/rdl/producer/test_support.h"

namespace {

using namespace rdl::producer;
namespace fx = rdl::producer::fixture;
using rdl::DropReason;
using rdl::EmitOutcome;

// Drops the types that begin with "drop." for the reason named after the dot.
rdl::producer::GateResult drop_by_name(rdl::RdlEvent ev, const rdl::RedactionPolicy&, const rdl::AccountClassifier*,
                                       const rdl::PathSalt&) {
  if (ev.event_type == "drop.special") return std::unexpected(DropReason::special_category);
  if (ev.event_type.starts_with("drop.unknown")) return std::unexpected(DropReason::unknown_type);
  if (ev.event_type == "drop.level") return std::unexpected(DropReason::above_level);
  return ev;
}

TEST(Enqueue, NoOutcomeAndNotProducedChangeNothing) {
  Producer p = fx::fresh();
  EXPECT_FALSE(enqueue(p, fx::event("ai.prompt.submitted", ""), 1).has_value());
  EXPECT_FALSE(enqueue(p, fx::event("", "otel.x"), 1).has_value());
  p.flags.rdl_ingest = false;
  auto r = enqueue(p, fx::event("ai.prompt.submitted"), 1);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->kind, EmitOutcome::Kind::not_produced);
  EXPECT_EQ(p.change_count, 0u);
  EXPECT_TRUE(p.events.empty());
  EXPECT_TRUE(p.gate_drops.empty());
  EXPECT_TRUE(p.sequences.empty());
}

TEST(Enqueue, SequencesPerCollectorAndDropsUseNone) {
  Producer p = fx::fresh(kMaxBytes, drop_by_name);
  for (std::uint64_t want : {1u, 2u, 3u}) {
    auto r = enqueue(p, fx::event("ai.prompt.submitted", "otel.claude_code"), 10);
    ASSERT_TRUE(r && r->is_queued());
    EXPECT_EQ(r->sequence, want);
    EXPECT_EQ(r->revision, 0u);
  }
  EXPECT_EQ(enqueue(p, fx::event("ai.prompt.submitted", "hook.claude_code"), 10)->sequence, 1u);
  EXPECT_EQ(enqueue(p, fx::event("x", "hook.b"), 10)->sequence, 1u);
  EXPECT_EQ(enqueue(p, fx::event("drop.level", "hook.b"), 10)->kind, EmitOutcome::Kind::dropped);
  EXPECT_EQ(enqueue(p, fx::event("x", "hook.b"), 10)->sequence, 2u);
}

TEST(Enqueue, EnvelopeStampAndSize) {
  Producer p = fx::fresh();
  p.clock_offset_ms = -250;
  auto r = enqueue(p, fx::event("ai.prompt.submitted"), 1'700'000'000'123);
  ASSERT_TRUE(r && r->is_queued());
  const QueuedEvent& q = p.events.back();
  EXPECT_EQ(q.event_id, r->event_id);
  EXPECT_EQ(q.event_id.size(), 36u);
  EXPECT_EQ(q.size, q.json_text().size());
  EXPECT_EQ(p.queued_bytes, q.size);
  base::Json env = q.json();
  EXPECT_EQ(env["event_id"], r->event_id);
  EXPECT_EQ(env["sequence"], 1);
  EXPECT_EQ(env["clock_offset_ms"], -250);
  EXPECT_EQ(env["observed_at"], "2023-11-14T22:13:20.123Z");
  EXPECT_EQ(env["collector_version"], "tarvik-desktop@0.1.129");
  auto id = rdl::ids::parse(q.event_id);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->version(), 7);
  EXPECT_TRUE(p.revisions.empty());
}

TEST(Enqueue, DeterministicIdsAndRevisions) {
  Producer p = fx::fresh();
  auto agg = fx::event("ai.usage.hourly");
  agg.natural_key = std::vector<std::string>{"a", "b"};
  std::string id;
  for (std::uint32_t want : {0u, 1u, 2u}) {
    auto r = enqueue(p, agg, 5);
    ASSERT_TRUE(r && r->is_queued());
    if (id.empty()) id = r->event_id;
    EXPECT_EQ(r->event_id, id);
    EXPECT_EQ(r->revision, want);
  }
  EXPECT_EQ(id, rdl::ids::to_text(rdl::envelope::uuid_v5_joined("ai.usage.hourly", {"org-1", "dev-1", "a", "b"})));
  EXPECT_EQ(queue_key(p.events.back()), id + "#2");

  Producer other = fx::fresh();
  other.org_id = "org-2";
  EXPECT_NE(enqueue(other, agg, 5)->event_id, id);
  Producer third = fx::fresh();
  third.device_id = "dev-2";
  EXPECT_NE(enqueue(third, agg, 5)->event_id, id);

  // id_from_dedupe_key without a dedupe key: named from org, device and natural key.
  auto flagged = agg;
  flagged.id_from_dedupe_key = true;
  Producer fourth = fx::fresh();
  EXPECT_EQ(enqueue(fourth, flagged, 5)->event_id, id);
  flagged.dedupe_key = "dev-1|2023-11-14T22:00:00Z";
  EXPECT_EQ(enqueue(fourth, flagged, 5)->event_id,
            rdl::ids::to_text(rdl::envelope::uuid_v5_chain("ai.usage.hourly", "dev-1|2023-11-14T22:00:00Z")));
}

TEST(Enqueue, UnknownTypesReportedOncePerTypeUpTo64) {
  Producer p = fx::fresh(kMaxBytes, drop_by_name);
  EXPECT_EQ(enqueue(p, fx::event("drop.unknown"), 1)->reason, DropReason::unknown_type);
  EXPECT_EQ(enqueue(p, fx::event("drop.unknown"), 1)->reason, DropReason::unknown_type);
  EXPECT_EQ(p.gate_drops.at("unknown_type"), 2u);
  ASSERT_EQ(p.events.size(), 1u);
  EXPECT_EQ(p.events[0].event_type, "system.collector.error");
  base::Json env = p.events[0].json();
  EXPECT_EQ(env["attributes"]["morvenet.health.error_code"], "unknown_event_type");
  EXPECT_EQ(env["attributes"]["morvenet.health.detail"], "drop.unknown");
  EXPECT_EQ(env["collector"], "queue");
  for (int i = 1; i < 64; ++i) enqueue(p, fx::event("drop.unknown." + std::to_string(i)), 1);
  EXPECT_EQ(p.events.size(), 64u);
  enqueue(p, fx::event("drop.unknown.65th"), 1);
  EXPECT_EQ(p.events.size(), 64u);
  EXPECT_EQ(p.unknown_types_seen.size(), 64u);

  Producer q = fx::fresh(kMaxBytes, drop_by_name);
  enqueue(q, fx::event("drop.unknown" + std::string(200, 'z')), 1);
  EXPECT_EQ(q.events[0].json()["attributes"]["morvenet.health.detail"].get<std::string>().size(), 128u);
}

TEST(Enqueue, SpecialCategoryCounted) {
  Producer p = fx::fresh(kMaxBytes, drop_by_name);
  EXPECT_EQ(enqueue(p, fx::event("drop.special"), 1)->reason, DropReason::special_category);
  EXPECT_EQ(p.special_category_drops, 1u);
  EXPECT_EQ(p.gate_drops.at("special_category"), 1u);
}

TEST(Enqueue, TypeQuarantineGivesOneNotice) {
  Producer p = fx::fresh();
  p.quarantined_types.emplace("ai.prompt.submitted", QuarantineEntry{"unknown_event_type", false});
  for (int i = 0; i < 2; ++i) {
    auto r = enqueue(p, fx::event("ai.prompt.submitted"), 1);
    EXPECT_EQ(r->kind, EmitOutcome::Kind::dropped);
    EXPECT_EQ(r->reason, DropReason::rejected_by_server);
  }
  EXPECT_EQ(p.gate_drops.at("rejected_by_server"), 2u);
  ASSERT_EQ(p.notices.size(), 1u);
  EXPECT_FALSE(p.notices[0].event_id.has_value());
  EXPECT_TRUE(p.sequences.empty());
}

TEST(Enqueue, IdQuarantineAndTheOldestIdForgotten) {
  Producer p = fx::fresh();
  auto agg = fx::event("ai.usage.hourly");
  agg.natural_key = std::vector<std::string>{"k"};
  std::string id = enqueue(p, agg, 1)->event_id;
  std::vector<Rejection> recs{{"schema_invalid", std::string("ai.usage.hourly"), id}};
  apply_rejections(p, recs);
  EXPECT_TRUE(p.quarantined_types.empty());
  auto r = enqueue(p, agg, 2);
  EXPECT_EQ(r->reason, DropReason::rejected_by_server);
  ASSERT_EQ(p.notices.size(), 1u);
  EXPECT_EQ(p.notices[0].event_id, id);
  EXPECT_EQ(p.revisions.at(id).revision, 0u);  // no revision used by the refusal
  for (int i = 0; i < 1000; ++i)
    apply_rejections(p, {{"schema_invalid", std::string("t"), "id-" + std::to_string(i)}});
  EXPECT_EQ(p.quarantined_ids.size(), 1000u);
  EXPECT_FALSE(p.quarantined_ids.contains(id));
  EXPECT_TRUE(enqueue(p, agg, 3)->is_queued());
}

TEST(ApplyRejections, CodesAndIncompleteRecords) {
  Producer p = fx::fresh();
  apply_rejections(p, {{"unknown_event_type", std::string("a.b"), std::string("i1")},
                       {"unknown_event_type", std::nullopt, std::string("i2")},
                       {"unknown_event_type", std::string("c.d"), std::nullopt}});
  EXPECT_EQ(p.quarantined_types.size(), 1u);
  EXPECT_TRUE(p.quarantined_types.contains("a.b"));
  EXPECT_EQ(p.quarantined_ids.size(), 1u);
  for (int i = 0; i < 70; ++i)
    apply_rejections(p, {{"unknown_event_type", "t" + std::to_string(i), "x" + std::to_string(i)}});
  EXPECT_EQ(p.quarantined_types.size(), 64u);
}

TEST(PushQueued, JournalClassTypes) {
  struct Case {
    const char* type;
    bool journaled;
  } cases[] = {{"policy.deter.succeeded", true}, {"access.export.created", true}, {"system.", true},
               {"system", false},                {"ai.model_request.completed", false}, {"policy", false}};
  for (const auto& c : cases) {
    Producer p = fx::fresh();
    enqueue(p, fx::event(c.type, "queue"), 1);
    EXPECT_EQ(p.journal_pending.size(), c.journaled ? 1u : 0u) << c.type;
  }
}

TEST(NewWithError, FloorsFromTheClock) {
  Producer p = new_with_error(Identity{"o", "d"}, Bounds{}, "key_lost", 1'700'000'000'123, fx::counting_random());
  p.gate = fx::pass_gate;
  p.flags = fx::all_on();
  ASSERT_EQ(p.events.size(), 1u);
  base::Json env = p.events[0].json();
  EXPECT_EQ(env["event_type"], "system.collector.error");
  EXPECT_EQ(env["sequence"], 1'700'000'000'124ull);
  EXPECT_EQ(env["attributes"]["morvenet.health.error_code"], "key_lost");
  EXPECT_FALSE(env["attributes"].contains("morvenet.health.detail"));
  EXPECT_EQ(enqueue(p, fx::event("a.b", "otel.x"), 2)->sequence, 1'700'000'000'124ull);
  auto agg = fx::event("ai.usage.hourly");
  agg.natural_key = std::vector<std::string>{"k"};
  EXPECT_EQ(enqueue(p, agg, 3)->revision, 1'700'000'000u);

  Producer neg = new_with_error(Identity{}, Bounds{}, "x", -5, fx::counting_random());
  EXPECT_EQ(neg.sequence_floor, 0u);
  Producer big = new_with_error(Identity{}, Bounds{}, "x", 4'294'967'296'000, fx::counting_random());
  EXPECT_EQ(big.revision_floor, 4'294'967'295u);
}

TEST(NewProducer, DeviceSaltIsRandomAndSetSaltReplacesIt) {
  Producer p = new_producer(Identity{}, Snapshot{}, Bounds{}, fx::counting_random());
  EXPECT_EQ(p.path_salt.device_salt.size(), 32u);
  p.path_salt.org_key = std::array<std::uint8_t, 32>{};
  set_salt(p, std::string(64, 'a'));
  EXPECT_EQ(p.path_salt.device_salt, std::string(64, 'a'));
  EXPECT_TRUE(p.path_salt.org_key.has_value());
}

TEST(Enqueue, RealContractGateRefusesUnregisteredTypes) {
  Producer p = fx::fresh(kMaxBytes, default_gate);
  p.redaction_policy.level = 4;
  EXPECT_EQ(enqueue(p, fx::event("no.such.type"), 1)->reason, DropReason::unknown_type);
  EXPECT_TRUE(enqueue(p, fx::event("policy.deter.succeeded", "queue"), 1)->is_queued());
}

}  // namespace
