#include "app/pipeline/rdl/emit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "app/pipeline/rdl/test_env.h"
#include "core/rdl/producer/limits.h"

namespace rdl {
namespace {

using testenv::PipelineTest;
using Kind = EmitOutcome::Kind;

// Runs `f` on another thread (the test thread may hold the producer mutex).
template <class F>
auto elsewhere(F f) {
  return std::async(std::launch::async, std::move(f)).get();
}

class EmitTest : public PipelineTest {};

TEST_F(EmitTest, MasterSwitchOffProducesNothing) {
  EXPECT_EQ(emit(ev("ai.prompt.submitted")).kind, Kind::not_produced);
  auto lock = lock_slot();
  EXPECT_EQ(elsewhere([] { return emit(ev("ai.prompt.submitted")).kind; }), Kind::not_produced);
  EXPECT_EQ(emit_detail::side_buffer_size(), 0u);
  EXPECT_TRUE(emit_detail::early_drops().empty());
}

TEST_F(EmitTest, NoProducerOpenMeansNotProduced) {
  device_id_.reset();  // the producer cannot open
  enable();
  EXPECT_FALSE(producer_open());
  EXPECT_EQ(emit(ev("ai.prompt.submitted")).kind, Kind::not_produced);
  auto lock = lock_slot();
  EXPECT_EQ(elsewhere([] { return emit(ev("ai.prompt.submitted")).kind; }), Kind::not_produced);
  EXPECT_EQ(emit_detail::side_buffer_size(), 0u);
}

TEST_F(EmitTest, QueuedWithIdSequenceAndRevision) {
  enable();
  ASSERT_TRUE(producer_open());
  auto a = emit(ev("ai.prompt.submitted"));
  auto b = emit(ev("ai.prompt.submitted"));
  ASSERT_EQ(a.kind, Kind::queued);
  EXPECT_EQ(a.sequence, 1u);
  EXPECT_EQ(b.sequence, 2u);
  EXPECT_EQ(a.event_id.size(), 36u);
  EXPECT_EQ(emit(ev("no.such.type")).kind, Kind::dropped);
}

TEST_F(EmitTest, BusyMutexBuffersUpTo10000ThenCounts) {
  enable();
  {
    auto lock = lock_slot();
    elsewhere([this] {
      for (std::size_t i = 0; i < kSideBufferCapacity; ++i) {
        auto e = ev("ai.tool_call.completed");
        e.occurred_at_ms = static_cast<std::int64_t>(i);
        clock_.set_now_ms(1'700'000'000'000 + static_cast<std::int64_t>(i));
        EXPECT_EQ(emit(std::move(e)).kind, Kind::buffered);
      }
      EXPECT_EQ(emit(ev("ai.tool_call.failed")).kind, Kind::not_produced);
      return 0;
    });
    EXPECT_EQ(emit_detail::side_buffer_size(), kSideBufferCapacity);
    EXPECT_EQ(emit_detail::early_drops().at("ai.tool_call.failed"), 1u);
  }
  clock_.set_now_ms(1'800'000'000'000);
  auto last = emit(ev("ai.prompt.submitted"));
  ASSERT_EQ(last.kind, Kind::queued);
  EXPECT_EQ(last.sequence, kSideBufferCapacity + 1);
  EXPECT_EQ(emit_detail::side_buffer_size(), 0u);
  auto lock = lock_slot();
  auto& events = lock.producer()->events;
  ASSERT_EQ(events.size(), kSideBufferCapacity + 2);  // + the overflow report
  for (std::size_t i = 0; i < kSideBufferCapacity; i += 999) {
    EXPECT_EQ(events[i].json()["sequence"], i + 1);
    EXPECT_EQ(events[i].enqueued_ms, 1'700'000'000'000 + static_cast<std::int64_t>(i));  // its emit time
  }
  EXPECT_EQ(events[kSideBufferCapacity].event_type, "ai.prompt.submitted");
  const auto& overflow = events.back();
  ASSERT_EQ(overflow.event_type, "system.queue.overflow");
  EXPECT_EQ(overflow.json()["attributes"]["morvenet.queue.dropped_by_type"], base::Json({{"ai.tool_call.failed", 1}}));
  EXPECT_EQ(lock.producer()->dropped_total, 0u);
}

TEST_F(EmitTest, DeferredEventWhoseFlagWentOffIsCountedAndLogged) {
  enable();
  {
    auto lock = lock_slot();
    EXPECT_EQ(elsewhere([] { return emit(ev("ai.prompt.submitted", "hook.claude_code")).kind; }), Kind::buffered);
    lock.producer()->flags.flags["hooks"] = false;
  }
  EXPECT_EQ(emit(ev("ai.prompt.submitted")).kind, Kind::queued);
  EXPECT_TRUE(sink_->contains("rdl: 1 deferred event(s) arrived after their collector's flag went off"));
  auto lock = lock_slot();
  EXPECT_EQ(lock.producer()->events.size(), 1u);
}

TEST_F(EmitTest, EventsDuringTheFirstOpenAreCountedAsEarlyDrops) {
  // An earlier answer turned ingestion on while the session had no device id yet: the
  // flags are on, the producer is closed.
  device_id_.reset();
  enable();
  ASSERT_FALSE(producer_open());
  // The next open waits inside the session lookup until the test lets it go on.
  std::mutex mu;
  std::condition_variable cv;
  bool in_open = false, release = false;
  PipelineServices s;
  auto folder = state_;
  s.state_dir = [folder] { return std::optional<std::filesystem::path>(folder); };
  s.device_id = [&]() -> std::optional<std::string> {
    std::unique_lock l(mu);
    in_open = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
    return "dev-1";
  };
  s.org_id = [] { return std::optional<std::string>("org-1"); };
  s.secret_store = store_;
  s.clock = &clock_;
  s.random = producer::fixture::counting_random();
  install_services(std::move(s));
  std::thread opener([] { apply_policy_flags(producer::fixture::all_on()); });
  {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return in_open; });
  }
  EXPECT_EQ(emit(ev("ai.tool_call.completed")).kind, Kind::not_produced);
  EXPECT_EQ(emit(ev("ai.tool_call.completed")).kind, Kind::not_produced);
  EXPECT_EQ(emit_detail::early_drops().at("ai.tool_call.completed"), 2u);
  EXPECT_EQ(emit_detail::side_buffer_size(), 0u);
  {
    std::lock_guard l(mu);
    release = true;
  }
  cv.notify_all();
  opener.join();
  ASSERT_TRUE(producer_open());
  EXPECT_EQ(emit(ev("ai.prompt.submitted")).kind, Kind::queued);
  auto lock = lock_slot();
  const auto& last = lock.producer()->events.back();
  ASSERT_EQ(last.event_type, "system.queue.overflow");
  EXPECT_EQ(last.json()["attributes"]["morvenet.queue.dropped_by_type"], base::Json({{"ai.tool_call.completed", 2}}));
}

TEST_F(EmitTest, ConcurrentEmittersAndASenderLoseNothing) {
  enable();
  constexpr int kThreads = 4, kPerThread = 2000;
  std::atomic<bool> stop{false};
  std::atomic<int> queued{0}, buffered{0}, other{0};
  std::thread sender([&] {
    while (!stop.load()) {
      auto lock = lock_slot();
      if (auto* p = lock.producer()) {
        drain_side_buffer(*p);
        producer::expire_and_check(*p, wall_now_ms());
        append_journal(lock.slot());
      }
    }
  });
  std::vector<std::thread> emitters;
  for (int t = 0; t < kThreads; ++t) {
    emitters.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        auto kind = emit(ev("ai.tool_call.completed")).kind;
        if (kind == Kind::queued) ++queued;
        else if (kind == Kind::buffered) ++buffered;
        else ++other;
      }
    });
  }
  for (auto& e : emitters) e.join();
  stop = true;
  sender.join();
  {
    auto lock = lock_slot();
    drain_side_buffer(*lock.producer());
  }
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(queued.load() + buffered.load(), kThreads * kPerThread);
  auto lock = lock_slot();
  EXPECT_EQ(lock.producer()->events.size(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(lock.producer()->sequences.at("otel.claude_code"), static_cast<std::uint64_t>(kThreads * kPerThread));
}

TEST_F(EmitTest, SetOrgIdNothingClosesAndBumpsTheGeneration) {
  enable();
  std::uint64_t gen = lock_slot()->generation;
  set_org_id(std::nullopt);
  EXPECT_FALSE(producer_open());
  EXPECT_EQ(lock_slot()->generation, gen + 1);
  EXPECT_EQ(emit(ev("ai.prompt.submitted")).kind, Kind::not_produced);
  apply_policy_flags(producer::fixture::all_on());
  EXPECT_TRUE(producer_open());
  set_org_id(std::string("org-9"));
  EXPECT_EQ(lock_slot().producer()->org_id, "org-9");
}

TEST_F(EmitTest, TranscriptsGateNeedsAnOpenProducer) {
  device_id_.reset();
  RdlFlags f;
  f.rdl_ingest = true;
  f.flags["transcripts"] = true;
  apply_policy_flags(f);
  EXPECT_TRUE(source_enabled("transcript.claude_code"));
  EXPECT_FALSE(claude_transcripts_enabled());
  EXPECT_TRUE(ingest_enabled());
  EXPECT_TRUE(policy_applied());
  device_id_ = "dev-1";
  apply_policy_flags(f);
  EXPECT_TRUE(claude_transcripts_enabled());
}

TEST_F(EmitTest, ClockOffsetIsStamped) {
  enable();
  set_clock_offset(1'700'000'000'000 - 250);
  EXPECT_EQ(lock_slot()->clock_offset_ms, 250);
  ASSERT_EQ(emit(ev("ai.prompt.submitted")).kind, Kind::queued);
  EXPECT_EQ(lock_slot().producer()->events.back().json()["clock_offset_ms"], 250);
}

TEST_F(EmitTest, CollectorErrorsAndAnomaliesNeedAnOpenProducer) {
  report_collector_error("hook_bridge_down", "pipe gone");
  count_collector_anomaly("otlp_unverified_peer_records", 2);
  enable();
  report_collector_error("hook_bridge_down", "pipe gone");
  count_collector_anomaly("otlp_unverified_peer_records", 2);
  auto lock = lock_slot();
  ASSERT_EQ(lock.producer()->events.size(), 1u);
  EXPECT_EQ(lock.producer()->events[0].json()["attributes"]["morvenet.health.detail"], "pipe gone");
  EXPECT_EQ(lock.producer()->collector_anomalies.at("otlp_unverified_peer_records"), 2u);
  EXPECT_TRUE(lock.producer()->journal_pending.empty());  // appended to the journal
}

TEST_F(EmitTest, QuarantineNoticesAreLogged) {
  enable();
  {
    auto lock = lock_slot();
    producer::apply_rejections(*lock.producer(), {{"unknown_event_type", std::string("ai.prompt.submitted"),
                                                   std::string("x")}});
  }
  EXPECT_EQ(emit(ev("ai.prompt.submitted")).reason, DropReason::rejected_by_server);
  EXPECT_TRUE(sink_->contains(
      "rdl: not queued again until restart: every event of event_type=ai.prompt.submitted (rejected by the server: "
      "code=unknown_event_type)"));
}

TEST_F(EmitTest, EventTypePermitted) {
  RedactionPolicy policy;
  policy.level = 4;
  store_redaction_policy(policy);
  set_account_list(std::vector<std::string>{"corp.example"});
  EXPECT_FALSE(event_type_permitted(ev("no.such.type")));
  // A floor type passes whatever the account says, as in the gate.
  auto floor = ev("policy.deter.succeeded");
  floor.account_email_domain = "gmail.com";
  EXPECT_TRUE(event_type_permitted(floor));
  // An activity type of a non-corporate account is capped at usage and refused ...
  auto prompt = ev("ai.model_request.completed");
  prompt.account_email_domain = "gmail.com";
  EXPECT_FALSE(event_type_permitted(prompt));
  prompt.account_email_domain = "Corp.Example.";
  EXPECT_TRUE(event_type_permitted(prompt));
  // ... a usage type of the same account passes capped.
  auto usage = ev("ai.usage.hourly");
  usage.account_email_domain = "gmail.com";
  EXPECT_TRUE(event_type_permitted(usage));
  // No account domain: os_activity is never capped.
  EXPECT_TRUE(event_type_permitted(ev("os.process.started")));
  set_account_flag(1);
  prompt.account_email_domain = "gmail.com";
  EXPECT_TRUE(event_type_permitted(prompt));
  policy.blocked_categories.insert("model_requests");
  store_redaction_policy(policy);
  EXPECT_FALSE(event_type_permitted(prompt));
  EXPECT_EQ(blocked_categories_snapshot().size(), 1u);
  EXPECT_EQ(policy_collection_level(), 4);
}

// A tracked event is followed from the side buffer into the queue and onto the disk; one
// that leaves the buffer refused, or that only memory held when the producer closed, is lost.
TEST_F(EmitTest, TrackedEventIsFollowedUntilASnapshotHoldsIt) {
  enable();
  std::shared_ptr<EmitTrack> parked, refused;
  {
    auto lock = lock_slot();
    parked = elsewhere([] { return emit_tracked(ev("ai.prompt.submitted")).track; });
    refused = elsewhere([] { return emit_tracked(ev("ai.prompt.submitted", "hook.claude_code")).track; });
    ASSERT_TRUE(parked && refused);
    EXPECT_EQ(elsewhere([&] { return track_state(*parked); }), TrackState::busy);
    lock.producer()->flags.flags["hooks"] = false;
  }
  EXPECT_EQ(track_state(*parked), TrackState::parked);
  // The next emit drains the buffer: the first is admitted, the second refused.
  auto direct = emit_tracked(ev("ai.prompt.submitted"));
  ASSERT_EQ(direct.outcome.kind, Kind::queued);
  ASSERT_TRUE(direct.track);
  EXPECT_EQ(track_state(*parked), TrackState::queued);
  EXPECT_EQ(track_state(*direct.track), TrackState::queued);
  EXPECT_EQ(track_state(*refused), TrackState::lost);
  // Not followed: no track, and an event that never entered has none either.
  EXPECT_FALSE(emit_tracked(ev("no.such.type")).track);
  {
    auto lock = lock_slot();
    ASSERT_EQ(maybe_write_snapshot(lock.slot(), clock_.now_ms(), true), SnapshotWrite::written);
  }
  EXPECT_EQ(track_state(*parked), TrackState::on_disk);
  EXPECT_EQ(track_state(*direct.track), TrackState::on_disk);
  auto later = emit_tracked(ev("ai.prompt.submitted"));
  ASSERT_TRUE(later.track);
  {
    auto lock = lock_slot();
    close_producer(lock.slot());
  }
  EXPECT_EQ(track_state(*later.track), TrackState::lost);
  // A parked event that sign-out clears from the buffer is lost too.
  apply_policy_flags(producer::fixture::all_on());
  std::shared_ptr<EmitTrack> cleared;
  {
    auto lock = lock_slot();
    cleared = elsewhere([] { return emit_tracked(ev("ai.prompt.submitted")).track; });
    ASSERT_TRUE(cleared);
    emit_detail::clear_side_buffer();
  }
  EXPECT_EQ(track_state(*cleared), TrackState::lost);
}

}  // namespace
}  // namespace rdl
