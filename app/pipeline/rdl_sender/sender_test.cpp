#include "app/pipeline/rdl_sender/sender.h"
#include "app/pipeline/rdl_sender/delivery_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "app/pipeline/rdl/test_env.h"
#include "core/codec/codec.h"
#include "core/rdl/envelope.h"
#include "tools/devplane/devplane.h"

namespace rdl {
namespace {

// Ids from a 64-bit stream: the fixture's counting source repeats after 256 bytes, which
// would give thousands of events the same queue key.
ids::RandomFill unique_random() {
  auto state = std::make_shared<std::uint64_t>(1);
  return [state](std::span<std::uint8_t> out) {
    for (auto& b : out) {
      std::uint64_t z = (*state += 0x9e3779b97f4a7c15ull);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
      b = static_cast<std::uint8_t>(z ^ (z >> 31));
    }
  };
}

class SenderTest : public testenv::PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    PipelineServices s;
    auto folder = state_;
    s.state_dir = [folder] { return std::optional<std::filesystem::path>(folder); };
    s.device_id = [this] { return device_id_; };
    s.org_id = [this] { return org_id_; };
    s.account_salt = [](const std::filesystem::path&) { return std::optional<std::string>(std::string(64, 'a')); };
    s.secret_store = store_;
    s.clock = &clock_;
    s.random = unique_random();
    install_services(std::move(s));
    ASSERT_TRUE(plane_.start());
  }
  void TearDown() override {
    plane_.stop();
    PipelineTest::TearDown();
  }

  SenderEnv env() {
    SenderEnv e;
    e.clock = &clock_;
    e.sleeper = &sleeper_;
    e.access_token = [this] { return token_; };
    e.policy_levels = [this] { return levels_; };
    e.random = [this] { return r_; };
    e.sample_overhead = [](std::int64_t, std::int64_t) {};
    e.take_overhead = [](std::int64_t) { return std::optional<OverheadReport>(); };
    e.getenv = [](std::string_view) { return std::optional<std::string>(); };
    return e;
  }
  gateway::GatewayEndpoint direct() const {
    gateway::GatewayEndpoint ep;
    ep.direct_url = plane_.base_url() + "/ingest-events";
    return ep;
  }
  EventSender sender() { return EventSender(direct(), env()); }

  void emit_n(int n, const std::string& type = "ai.tool_call.completed", const std::string& collector = "otel.claude_code") {
    for (int i = 0; i < n; ++i) {
      RdlEvent e = envelope::new_event(type, collector, Surface::cli, clock_.now_ms());
      e.attributes["morvenet.n"] = i;
      ASSERT_EQ(emit(std::move(e)).kind, EmitOutcome::Kind::queued) << type;
    }
  }
  std::size_t queued() {
    auto lock = lock_slot();
    return lock.producer() ? lock.producer()->events.size() : 0;
  }
  void no_heartbeat_due() {
    auto lock = lock_slot();
    lock.producer()->last_heartbeat_ms = clock_.now_ms();
  }
  std::vector<std::string> queued_types() {
    auto lock = lock_slot();
    std::vector<std::string> out;
    for (const auto& e : lock.producer()->events) out.push_back(e.event_type);
    return out;
  }
  std::vector<devplane::Request> posts() const { return plane_.requests_for("/ingest-events"); }

  devplane::DevPlane plane_{{}};
  base::FakeSleeper sleeper_{&clock_};
  std::optional<std::string> token_ = std::string("tok-1");
  PolicyLevels levels_{0, 0, 0, 0, 4};
  double r_ = 0.5;
};

TEST_F(SenderTest, WithoutATokenOnlyTheSnapshotStepRuns) {
  enable();
  emit_n(3);
  token_.reset();
  PassReport report = sender().run_pass();
  EXPECT_FALSE(report.had_token);
  EXPECT_FALSE(report.heartbeat_queued);
  EXPECT_TRUE(plane_.requests().empty());
  EXPECT_EQ(queued(), 3u);
  EXPECT_TRUE(std::filesystem::exists(queue_file()));  // admitted events reached the disk
}

TEST_F(SenderTest, ModeOffOrIngestionOffSendsNothing) {
  levels_ = kPolicyNotInitialised;
  enable();
  emit_n(1);
  PassReport report = sender().run_pass();
  EXPECT_TRUE(report.producer_open);
  EXPECT_FALSE(report.heartbeat_queued);
  EXPECT_TRUE(report.outcomes.empty());
  EXPECT_TRUE(std::filesystem::exists(queue_file()));

  levels_ = {0, 0, 0, 0, 4};
  apply_policy_flags(RdlFlags{});  // master switch off; the open producer stays
  report = sender().run_pass();
  EXPECT_FALSE(report.heartbeat_queued);
  EXPECT_TRUE(report.outcomes.empty());
  EXPECT_TRUE(plane_.requests().empty());
  EXPECT_EQ(queued(), 1u);
}

TEST_F(SenderTest, OnePassSendsThreeGzipBatchesAndEmptiesTheQueue) {
  enable();
  emit_n(2500);
  no_heartbeat_due();
  PassReport report = sender().run_pass();
  auto requests = posts();
  ASSERT_EQ(requests.size(), 3u);
  const std::size_t sizes[] = {1000, 1000, 500};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].header("content-encoding"), "gzip");
    EXPECT_EQ(requests[i].header("authorization"), "Bearer tok-1");
    EXPECT_EQ(requests[i].json()["events"].size(), sizes[i]);
  }
  EXPECT_EQ(report.outcomes, std::vector<flush::FlushOutcome::Kind>(3, flush::FlushOutcome::Kind::accepted));
  EXPECT_EQ(report.sent, 2500u);
  EXPECT_EQ(queued(), 0u);
  auto lock = lock_slot();
  EXPECT_EQ(lock.producer()->events_sent, 2500u);
}

TEST_F(SenderTest, LogsTheAnswersCountsAndRejections) {
  plane_.route("POST", "/ingest-events", [](devplane::DevPlane&, const devplane::Request& r) {
    base::Json body = r.json();
    return devplane::json_answer(
        200, {{"batch_id", body["batch_id"]},
              {"accepted", 998},
              {"duplicates", 2},
              {"rejected", base::Json::array({{{"event_id", "nope"}, {"code", "x y"}}})}});
  });
  enable();
  emit_n(1000);
  no_heartbeat_due();
  sender().run_pass();
  EXPECT_TRUE(sink_->contains("rdl: sent 998 accepted, 2 duplicate, 0 rejected"));
  EXPECT_TRUE(sink_->contains(
      "rdl: rejected by the server, names no event of the batch: code=xy index=- event_id=nope revision=-"));
  auto lock = lock_slot();
  EXPECT_EQ(lock.producer()->events_sent, 1000u);
  EXPECT_TRUE(lock.producer()->events.empty());
}

TEST_F(SenderTest, RejectedEventsAreLoggedAndQuarantined) {
  plane_.route("POST", "/ingest-events", [](devplane::DevPlane&, const devplane::Request& r) {
    base::Json body = r.json();
    return devplane::json_answer(200, {{"batch_id", body["batch_id"]},
                                       {"accepted", 1},
                                       {"rejected", base::Json::array({{{"index", 0}, {"code", "schema_invalid"}}})}});
  });
  enable();
  emit_n(2);
  no_heartbeat_due();
  std::string first_id;
  {
    auto lock = lock_slot();
    first_id = lock.producer()->events.front().event_id;
  }
  sender().run_pass();
  EXPECT_TRUE(sink_->contains("rdl: sent 1 accepted, 0 duplicate, 1 rejected"));
  // The event id is there too, but log redaction writes a random-looking id as a secret.
  EXPECT_TRUE(sink_->contains("rdl: rejected by the server: event_type=ai.tool_call.completed code=schema_invalid "));
  auto lock = lock_slot();
  EXPECT_TRUE(lock.producer()->quarantined_ids.contains(first_id));
  ASSERT_EQ(lock.producer()->quarantine.size(), 1u);
  EXPECT_EQ(lock.producer()->quarantine[0].code, "schema_invalid");
}

TEST_F(SenderTest, GatewayNotFoundFallsBackOnceAndIsBypassedAfterwards) {
  gateway::GatewayEndpoint ep = direct();
  ep.gateway_url = plane_.base_url() + "/v1/events";
  plane_.push_answer("POST /v1/events", devplane::json_answer(404, {{"error", "no route"}}));
  enable();
  emit_n(1);
  no_heartbeat_due();
  EventSender s(ep, env());
  s.run_pass();
  EXPECT_EQ(plane_.requests_for("/v1/events").size(), 1u);
  EXPECT_EQ(posts().size(), 1u);
  EXPECT_EQ(queued(), 0u);
  EXPECT_TRUE(sink_->contains("gateway route answered 404 - falling back to the direct function URL"));

  emit_n(1);
  clock_.advance_ms(kSendPeriodMs);
  s.run_pass();
  EXPECT_EQ(plane_.requests_for("/v1/events").size(), 1u);
  EXPECT_EQ(posts().size(), 2u);
  EXPECT_EQ(queued(), 0u);
}

TEST_F(SenderTest, SignOutDuringARequestLeavesTheNewProducerAlone) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  plane_.route("POST", "/ingest-events", [released](devplane::DevPlane&, const devplane::Request& r) {
    released.wait_for(std::chrono::seconds(20));
    base::Json body = r.json();
    return devplane::json_answer(200, {{"batch_id", body["batch_id"]}, {"accepted", body["events"].size()}});
  });
  enable();
  emit_n(3);
  no_heartbeat_due();
  EventSender s = sender();
  PassReport report;
  std::thread pass([&] { report = s.run_pass(); });
  ASSERT_TRUE(plane_.wait_for([](const auto& reqs) { return !reqs.empty(); }, 20'000));
  reset_queue();
  enable();
  emit_n(2, "ai.prompt.submitted");
  release.set_value();
  pass.join();
  EXPECT_TRUE(report.answer_discarded);
  EXPECT_EQ(queued_types(), (std::vector<std::string>{"ai.prompt.submitted", "ai.prompt.submitted"}));
}

TEST_F(SenderTest, ServiceUnavailableBacksOffWithJitter) {
  for (int i = 0; i < 3; ++i) plane_.push_answer("POST /ingest-events", devplane::json_answer(503, {}));
  enable();
  emit_n(1);
  no_heartbeat_due();
  EventSender s = sender();
  PassReport report = s.run_pass();
  EXPECT_EQ(report.outcomes, std::vector<flush::FlushOutcome::Kind>{flush::FlushOutcome::Kind::backoff});
  report = s.run_pass();  // not due yet: nothing is built
  EXPECT_TRUE(report.outcomes.empty());
  EXPECT_EQ(posts().size(), 1u);
  clock_.advance_ms(2'000);
  s.run_pass();
  clock_.advance_ms(3'000);
  s.run_pass();
  EXPECT_EQ(posts().size(), 3u);
  auto lock = lock_slot();
  EXPECT_EQ(slot_flush_state(lock.slot()).attempts, 3u);
  EXPECT_EQ(slot_flush_state(lock.slot()).next_attempt_ms, clock_.now_ms() + 4'000 + 500);
}

// An outage of several passes gives one Warn line with the error when sends start failing
// and one Info line when they work again, whatever the failure.
TEST_F(SenderTest, AnOutageIsLoggedOnceWhenItStartsAndOnceWhenItEnds) {
  struct Case {
    const char* what;
    std::function<void(int failing_passes)> begin;  // sets up the outage
    std::function<void()> end;
    std::string error;  // in the Warn line
  };
  const int port = plane_.port();
  std::optional<devplane::DevPlane> revived;  // the plane back on its port after a refusal
  const Case cases[] = {
      {"unavailable",
       [this](int n) {
         for (int i = 0; i < n; ++i) plane_.push_answer("POST /ingest-events", devplane::json_answer(503, {}));
       },
       [] {}, "(status 503 Service Unavailable)"},
      {"throttled",
       [this](int n) {
         for (int i = 0; i < n; ++i) plane_.push_answer("POST /ingest-events", devplane::json_answer(429, {}));
       },
       [] {}, "(status 429 Too Many Requests)"},
      {"connections dropped",
       [this](int n) {
         devplane::Answer drop;
         drop.drop = true;
         for (int i = 0; i < n; ++i) plane_.push_answer("POST /ingest-events", drop);
       },
       [] {}, "rdl: sending failed ("},
      {"connections refused (the last case: the plane stays replaced)", [this](int) { plane_.stop(); },
       [&revived, port] {
         devplane::DevPlane::Options o;
         o.port = port;
         revived.emplace(o);
         ASSERT_TRUE(revived->start());
       },
       "rdl: sending failed ("},
  };
  enable();
  EventSender s = sender();
  for (const Case& c : cases) {
    sink_->clear();
    constexpr int kFailing = 4;
    c.begin(kFailing);
    for (int pass = 0; pass < kFailing; ++pass) {
      emit_n(1);
      PassReport report = s.run_pass();
      ASSERT_EQ(report.outcomes.size(), 1u) << c.what << " pass " << pass;
      EXPECT_NE(report.outcomes[0], flush::FlushOutcome::Kind::accepted) << c.what;
      clock_.advance_ms(flush::kMaxAheadMs);  // past any back-off
    }
    c.end();
    emit_n(1);
    s.run_pass();
    EXPECT_EQ(queued(), 0u) << c.what;

    std::vector<std::string> warns, infos;
    for (const auto& e : sink_->entries()) {
      if (e.line.find("rdl: sending") == std::string::npos) continue;
      (e.level == logging::Level::Warn ? warns : infos).push_back(e.line);
    }
    ASSERT_EQ(warns.size(), 1u) << c.what;
    EXPECT_NE(warns[0].find("rdl: sending failed ("), std::string::npos) << warns[0];
    EXPECT_NE(warns[0].find(c.error), std::string::npos) << warns[0];
    EXPECT_NE(warns[0].find("); events stay queued and are retried"), std::string::npos) << warns[0];
    ASSERT_EQ(infos.size(), 1u) << c.what;
    EXPECT_NE(infos[0].find("rdl: sending works again after 4 failed attempts"), std::string::npos) << infos[0];
    clock_.advance_ms(flush::kMaxAheadMs);
  }
}

TEST(SendFailureText, TransportErrorsAndStatuses) {
  struct Case {
    flush::BatchResponse response;
    std::string text;
  };
  const Case cases[] = {
      {flush::BatchResponse::failure("could not connect to the server"), "could not connect to the server"},
      {flush::BatchResponse::answer(503), "status 503 Service Unavailable"},
      {flush::BatchResponse::answer(599), "status 599"},
      {flush::BatchResponse::answer(200), "status 200 OK, the answer does not acknowledge the batch"},
  };
  for (const Case& c : cases) EXPECT_EQ(send_failure_text(c.response), c.text);
}

TEST_F(SenderTest, ScriptedRefusalsAreRepairedWithinOnePass) {
  using Kind = flush::FlushOutcome::Kind;
  auto sizes = [this] {
    std::vector<std::size_t> out;
    for (const auto& r : posts()) out.push_back(r.json()["events"].size());
    return out;
  };
  enable();
  no_heartbeat_due();

  // 400 splits the batch down; the cap stays until the queue has drained.
  emit_n(7);
  plane_.push_answer("POST /ingest-events", devplane::json_answer(400, {{"error", "bad"}}));
  PassReport report = sender().run_pass();
  EXPECT_EQ(sizes(), (std::vector<std::size_t>{7, 3, 3, 1}));
  EXPECT_EQ(report.outcomes, (std::vector<Kind>{Kind::split, Kind::accepted, Kind::accepted, Kind::accepted}));
  EXPECT_EQ(queued(), 0u);

  // 413 halves the batch size.
  emit_n(1000);
  plane_.push_answer("POST /ingest-events", devplane::json_answer(413, {}));
  sender().run_pass();
  EXPECT_EQ(sizes(), (std::vector<std::size_t>{7, 3, 3, 1, 1000, 500, 500}));

  // 403 naming a field strips it and sends the event again.
  RdlEvent with_model = envelope::new_event("ai.tool_call.completed", "otel.claude_code", Surface::cli, clock_.now_ms());
  with_model.model = "m-1";
  ASSERT_TRUE(emit(std::move(with_model)).is_queued());
  ASSERT_EQ(posts().size(), 7u);
  plane_.push_answer("POST /ingest-events",
                     devplane::json_answer(403, {{"refused", base::Json::array({{{"index", 0}, {"fields", {"model"}}}})}}));
  report = sender().run_pass();
  EXPECT_EQ(report.outcomes, (std::vector<Kind>{Kind::repaired, Kind::accepted}));
  EXPECT_EQ(posts()[7].json()["events"][0]["model"], "m-1");
  base::Json resent = posts().back().json()["events"][0];
  EXPECT_FALSE(resent.contains("model"));
  EXPECT_EQ(resent["quality"]["dropped_fields"], base::Json::array({"model"}));

  // 401 with a new token in the session: the next batch goes out with it.
  emit_n(1);
  plane_.push_answer("POST /ingest-events", devplane::json_answer(401, {}));
  SenderEnv e = env();
  const std::size_t before = posts().size();
  e.access_token = [this, before]() -> std::optional<std::string> {
    return posts().size() > before ? "tok-2" : "tok-1";
  };
  report = EventSender(direct(), e).run_pass();
  EXPECT_EQ(report.outcomes, (std::vector<Kind>{Kind::continue_now, Kind::accepted}));
  EXPECT_EQ(posts()[before].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(posts().back().header("authorization"), "Bearer tok-2");
  EXPECT_EQ(queued(), 0u);
}

TEST_F(SenderTest, RetryAfterOfTheAnswer) {
  struct Case {
    std::optional<std::string> header;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"120", 120},
      {"+7", 7},
      {" 30 ", 30},
      {"Tue, 14 Nov 2023 22:13:30 GMT", 10},  // 10 s after the fake clock's now
      {"Tue, 14 Nov 2023 22:13:10 GMT", 0},
      {"soon", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  flush::FlushBatch batch;
  batch.body = *codec::gzip(R"({"batch_id":"b","content":[],"events":[],"sent_at":"x"})");
  AccessTokenFn token = [] { return std::optional<std::string>("t"); };
  for (const Case& c : cases) {
    devplane::Answer a;
    a.status = 429;
    if (c.header) a.headers["Retry-After"] = *c.header;
    plane_.push_answer("POST /ingest-events", a);
    flush::BatchResponse r = post_batch(direct(), http::default_client(), token, batch, clock_);
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.retry_after_secs, c.want) << c.header.value_or("(none)");
    EXPECT_TRUE(r.body.is_null());
  }
  flush::BatchResponse none = post_batch(direct(), http::default_client(), AccessTokenFn{}, batch, clock_);
  EXPECT_EQ(none.transport_error, "no access token");
}

TEST_F(SenderTest, HeartbeatOnTheFirstPassThenHourly) {
  enable();
  EventSender s = sender();
  EXPECT_TRUE(s.run_pass().heartbeat_queued);
  ASSERT_EQ(posts().size(), 1u);
  EXPECT_EQ(posts()[0].json()["events"][0]["event_type"], "system.heartbeat");
  clock_.advance_ms(kSendPeriodMs);
  EXPECT_FALSE(s.run_pass().heartbeat_queued);
  clock_.advance_ms(kHeartbeatIntervalMs - kSendPeriodMs - 1);
  EXPECT_FALSE(s.run_pass().heartbeat_queued);
  clock_.advance_ms(1);
  EXPECT_TRUE(s.run_pass().heartbeat_queued);
  EXPECT_EQ(posts().size(), 2u);
}

TEST_F(SenderTest, RankZeroOrAwaitingPolicySendsOnlyFloorTypes) {
  for (PolicyLevels levels : {PolicyLevels{0, 0, 0, 0, 0}, PolicyLevels{1, 0, 0, 0, 4}}) {
    levels_ = levels;
    enable();
    emit_n(1);
    emit_n(1, "policy.deter.failed", "enforcement.deter");
    no_heartbeat_due();
    const std::size_t before = posts().size();
    sender().run_pass();
    auto requests = posts();
    ASSERT_EQ(requests.size(), before + 1);
    ASSERT_EQ(requests.back().json()["events"].size(), 1u);
    EXPECT_EQ(requests.back().json()["events"][0]["event_type"], "policy.deter.failed");
    EXPECT_EQ(queued_types(), std::vector<std::string>{"ai.tool_call.completed"});
    reset_queue();
  }
}

TEST_F(SenderTest, AWallClockSetAheadDoesNotExpireEventsEarly) {
  levels_ = {0, 0, 0, 0, 0};  // the tool event stays queued; heartbeats go out
  enable();
  emit_n(1);
  EventSender s = sender();
  s.run_pass();
  clock_.advance_ms(30LL * 86'400'000 - 3'600'000);  // 29 days 23 hours, every clock
  s.run_pass();
  EXPECT_EQ(queued_types(), std::vector<std::string>{"ai.tool_call.completed"});

  clock_.set_now_ms(clock_.now_ms() + 2 * 3'600'000);  // the wall clock alone jumps 2 h
  s.run_pass();
  EXPECT_EQ(queued_types(), std::vector<std::string>{"ai.tool_call.completed"});
  EXPECT_EQ(posts().back().json()["sent_at"], envelope::format_rfc3339_ms(clock_.now_ms()));

  clock_.advance_ms(3'600'000 + 60'000);  // now the event is older than 30 days by the projection
  s.run_pass();
  for (const auto& t : queued_types()) EXPECT_NE(t, "ai.tool_call.completed");
}

TEST_F(SenderTest, SuspendedTimeCountsTowardsExpiry) {
  levels_ = {0, 0, 0, 0, 0};
  enable();
  emit_n(1);
  EventSender s = sender();
  s.run_pass();
  clock_.advance_ms(30LL * 86'400'000 - 3'600'000);
  s.run_pass();
  clock_.suspend_ms(2 * 3'600'000);  // wall and boot clocks move, the monotonic one does not
  s.run_pass();
  for (const auto& t : queued_types()) EXPECT_NE(t, "ai.tool_call.completed");
}

TEST_F(SenderTest, RunSleepsThirtySecondsAndStops) {
  base::StopSignal stop;
  SenderEnv e = env();
  e.stop = &stop;
  int passes = 0;
  e.access_token = [&]() -> std::optional<std::string> {
    if (++passes == 2) stop.request_stop();
    return std::nullopt;
  };
  EventSender(direct(), e).run();
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(sleeper_.calls(), (std::vector<std::int64_t>{kSendPeriodMs, kSendPeriodMs, kSendPeriodMs}));
}

TEST_F(SenderTest, EventsUrlOverrideOnlyForLoopback) {
  SenderEnv e = env();
  e.getenv = [](std::string_view name) -> std::optional<std::string> {
    if (name == "TARVIK_RDL_EVENTS_URL") return "http://127.0.0.1:9/events";
    return std::nullopt;
  };
  auto ep = resolve_events_endpoint("https://fn.example/f", e);
  EXPECT_EQ(ep.direct_url, "http://127.0.0.1:9/events");
  EXPECT_FALSE(ep.gateway_url);
  e.getenv = [](std::string_view) -> std::optional<std::string> { return "https://collector.example/events"; };
  ep = resolve_events_endpoint("https://fn.example/f/", e);
  EXPECT_EQ(ep.direct_url, "https://fn.example/f/ingest-events");
  EXPECT_TRUE(sink_->contains("rdl: TARVIK_RDL_EVENTS_URL does not name a loopback address; ignored"));
}

TEST(HourIndex, RoundsTowardNegativeInfinity) {
  EXPECT_EQ(hour_index(7199), 1);
  EXPECT_EQ(hour_index(0), 0);
  EXPECT_EQ(hour_index(-1), -1);
  EXPECT_EQ(hour_index(-3600), -1);
  EXPECT_EQ(hour_index(-3601), -2);
}

}  // namespace
}  // namespace rdl

namespace rdl {
namespace {

TEST_F(SenderTest, TheDeliveryServiceRunsTheSendersUntilStopped) {
  DeliveryHooks hooks;
  hooks.access_token = [] { return std::optional<std::string>(); };
  DeliveryService service(hooks);
  base::StopSignal stop;
  stop.request_stop();
  services::ThreadEnv thread_env{clock_, sleeper_, stop};
  service.run_event_sender(plane_.base_url(), thread_env);
  service.run_legacy_sender(plane_.base_url(), thread_env);
  service.write_snapshot_now();
  EXPECT_TRUE(plane_.requests().empty());
}

}  // namespace
}  // namespace rdl
