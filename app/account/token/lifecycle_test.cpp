#include "app/account/token/lifecycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/account/token/service.h"
#include "app/account/token/test_fakes.h"
#include "core/log_redact/log_redact.h"
#include "core/logging/logging.h"

namespace token {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::FakeServices;
using testing::ScriptedClient;
using testing::StoppingSleeper;

// A message as the log facade writes it (every line passes log redaction).
std::string R(const std::string& message) { return log_redact::redact_line(message); }

std::string ok_body(const std::string& rt, const std::string& at, std::int64_t expires_in,
                    const std::string& extra = "") {
  return R"({"refresh_token":")" + rt + R"(","access_token":")" + at + R"(","expires_in":)" +
         std::to_string(expires_in) + extra + "}";
}

struct Harness {
  base::FakeClock clock{1'700'000'000'000};
  base::StopSignal stop;
  ScriptedClient client{&clock};
  FakeServices services;
  std::shared_ptr<logging::CapturingSink> log = std::make_shared<logging::CapturingSink>();
  PendingPairCell pending;
  std::string url = "https://fn.example/functions/v1";

  Harness() {
    services.refresh = "rt-0";
    services.access = "at-0";
    logging::install(log);
  }
  ~Harness() { logging::uninstall(); }

  std::vector<std::int64_t> run(std::size_t sleeps) {
    StoppingSleeper sleeper(clock, stop, sleeps);
    LifecycleEnv env{clock, sleeper, &stop,
                     [this](long secs) -> base::Result<CallClient> {
                       return CallClient{&client, secs * 1000};
                     },
                     4242};
    run_lifecycle(url, services, env, pending);
    return sleeper.calls();
  }
  std::vector<std::string> actions() const {
    std::vector<std::string> out;
    for (const auto& r : client.requests()) {
      auto j = base::parse_strict(r.body);
      out.push_back(j ? j->value("action", std::string("?")) : "?");
    }
    return out;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& e : log->entries()) out.push_back(e.line.substr(e.line.find("] ") + 2));
    return out;
  }
  bool logged(logging::Level level, const std::string& message) const {
    for (const auto& e : log->entries())
      if (e.level == level && e.target == "tarvik_desktop_lib::token" && e.line.ends_with("] " + R(message)))
        return true;
    return false;
  }
};

TEST(Lifecycle, WithoutRefreshTokenEndsSilently) {
  Harness h;
  h.services.refresh.reset();
  EXPECT_TRUE(h.run(5).empty());
  EXPECT_TRUE(h.client.requests().empty());
  EXPECT_TRUE(h.log->entries().empty());
}

TEST(Lifecycle, FirstIterationRefreshesWithTheSignedBody) {
  Harness h;
  h.client.push(200, ok_body("rt-1", "at-1", 3600));
  EXPECT_THAT(h.run(1), ElementsAre(60'000));
  auto reqs = h.client.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].url, "https://fn.example/functions/v1/desktop-enrollment");
  EXPECT_EQ(reqs[0].timeout_ms, 20'000);
  EXPECT_EQ(reqs[0].body,
            R"({"action":"refresh","device_id":"0a1b2c3d-0000-4000-8000-000000000001","presence_protected":false,)"
            R"("refresh_token":"rt-0","signature":"sig-rt-0","signed_at":1700000000})");
  bool json_type = false;
  for (const auto& [k, v] : reqs[0].headers) json_type |= k == "Content-Type" && v == "application/json";
  EXPECT_TRUE(json_type);
  EXPECT_THAT(h.lines(), ElementsAre(R("token: lifecycle started (pid 4242)"), R("token: refresh started"),
                                     R("token: refresh proof signed=true"),
                                     R("token: refresh ok (rotated, access valid 3600s)")));
  EXPECT_THAT(h.services.journal(),
              ElementsAre("mark_refresh_in_flight", "sign_refresh_proof rt-0", "store_rotated_pair rt-1 at-1 ok",
                          "refresh_finished"));
  EXPECT_EQ(h.services.sinks.names().front(), "store_policy_snapshot");
}

TEST(Lifecycle, PresenceProtectedKeyRefreshesWithoutProof) {
  Harness h;
  h.services.presence = true;
  h.client.push(200, ok_body("rt-1", "at-1", 3600));
  h.run(1);
  EXPECT_EQ(h.client.requests().at(0).body, R"({"action":"refresh","presence_protected":true,"refresh_token":"rt-0"})");
  EXPECT_TRUE(h.logged(logging::Level::Info, "token: refresh proof signed=false"));
}

TEST(Lifecycle, ScheduleOfRefreshesAndStatusPolls) {
  Harness h;
  h.client.push(200, ok_body("rt-1", "at-1", 3600));
  h.client.set_default(200, R"({"revoked":false})");
  h.run(59);
  auto actions = h.actions();
  ASSERT_EQ(actions.size(), 59u);
  EXPECT_EQ(actions[0], "refresh");
  for (std::size_t k = 1; k < 58; ++k) EXPECT_EQ(actions[k], "status") << k;
  EXPECT_EQ(actions[58], "refresh");  // the first decision at least 3480 s after the first
  const auto status = h.client.requests()[1];
  EXPECT_EQ(status.body, R"({"access_token":"at-1","action":"status"})");
  EXPECT_EQ(status.timeout_ms, 30'000);

  Harness shortlived;
  for (int i = 1; i <= 3; ++i) shortlived.client.push(200, ok_body("rt-" + std::to_string(i), "at", 180));
  shortlived.run(3);
  EXPECT_THAT(shortlived.actions(), ElementsAre("refresh", "refresh", "refresh"));
  // Each refresh presents the token the previous one rotated in.
  EXPECT_THAT(shortlived.client.requests()[2].body, HasSubstr(R"("refresh_token":"rt-2")"));
}

TEST(Lifecycle, GraceRetryAfterSlowFailures) {
  struct Case {
    std::int64_t takes_ms;
    std::vector<std::int64_t> sleeps;
    std::string line;
  };
  const Case cases[] = {
      {10'000, {15'000, 60'000}, "token: refresh failed after 10000 ms (refresh status 503 Service Unavailable); "
                                 "retrying the same token in 15 s, inside the server's replay grace window"},
      {40'000, {5'000, 60'000}, "token: refresh failed after 40000 ms (refresh status 503 Service Unavailable); "
                                "retrying the same token in 5 s, inside the server's replay grace window"},
      {50'000, {60'000}, "token: refresh failed after 50000 ms (refresh status 503 Service Unavailable); "
                         "retrying the same token in 0 s, inside the server's replay grace window"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.client.push(503, "", c.takes_ms);
    h.client.push(503, "");
    EXPECT_EQ(h.run(c.sleeps.size()), c.sleeps) << c.takes_ms;
    EXPECT_TRUE(h.logged(logging::Level::Warn, c.line)) << c.takes_ms;
    EXPECT_TRUE(h.logged(logging::Level::Warn, "token: refresh failed (refresh status 503 Service Unavailable); "
                                               "keeping last state, retrying in 60 s"));
    // The retry sends the same token.
    ASSERT_EQ(h.client.requests().size(), 2u);
    EXPECT_THAT(h.client.requests()[1].body, HasSubstr(R"("refresh_token":"rt-0")"));
    EXPECT_EQ(h.services.count("refresh_finished"), 2u);
  }
}

// While refreshes get no answer, each next attempt starts at most 30 s after the last one
// began (a stalled control plane may rotate on any of them later); answered failures keep
// the 60 s wait, and the one grace retry keeps its own wait.
TEST(Lifecycle, UnansweredRefreshesAreRetriedWithinThirtySeconds) {
  struct Step {
    bool answered;  // false: a transport failure
    std::int64_t takes_ms;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;  // then 503 answers
    std::vector<std::int64_t> sleeps;
    std::vector<std::string> lines;
  };
  const std::string timed_out = "token: refresh failed (timed out); keeping last state, retrying in ";
  const Case cases[] = {
      {"time-outs", {{false, 20'000}, {false, 20'000}, {false, 20'000}}, {15'000, 10'000, 10'000},
       {timed_out + "10 s"}},
      {"refused connections", {{false, 0}, {false, 0}, {false, 0}}, {15'000, 30'000, 30'000}, {timed_out + "30 s"}},
      {"an attempt longer than 30 s is followed at once", {{false, 35'000}, {false, 35'000}, {true, 0}},
       {10'000, 60'000}, {timed_out + "0 s"}},
      {"answered failures in between keep 60 s", {{true, 0}, {false, 20'000}, {true, 0}, {false, 5'000}},
       {15'000, 10'000, 60'000, 25'000}, {timed_out + "10 s", timed_out + "25 s"}},
  };
  for (const Case& c : cases) {
    Harness h;
    for (const Step& st : c.steps) {
      if (st.answered) h.client.push(503, "", st.takes_ms);
      else h.client.push_error("timed out", st.takes_ms);
    }
    EXPECT_EQ(h.run(c.sleeps.size()), c.sleeps) << c.what;
    for (const auto& line : c.lines) EXPECT_TRUE(h.logged(logging::Level::Warn, line)) << c.what << ": " << line;
    // Every attempt presents the same token.
    for (const auto& r : h.client.requests()) EXPECT_THAT(r.body, HasSubstr(R"("refresh_token":"rt-0")")) << c.what;
  }
}

TEST(Lifecycle, FailureTextsOfTransportReaderAndStatus) {
  Harness h;
  h.client.push_error("could not connect to the server");
  h.client.push(200, R"({"refresh_token":"r"})");
  h.client.push(599, "");
  h.run(3);
  EXPECT_TRUE(h.logged(logging::Level::Warn, "token: refresh failed after 0 ms (could not connect to the server); "
                                             "retrying the same token in 15 s, inside the server's replay grace window"));
  EXPECT_TRUE(h.logged(logging::Level::Warn,
                       "token: refresh failed (missing field `access_token`); keeping last state, retrying in 60 s"));
  EXPECT_TRUE(h.logged(logging::Level::Warn, "token: refresh failed (refresh status 599 <unknown status code>); "
                                             "keeping last state, retrying in 60 s"));
  EXPECT_EQ(h.services.count("store_rotated_pair r  ok"), 0u);
  EXPECT_TRUE(h.services.sinks.calls().empty());  // a refused answer is never applied
}

TEST(Lifecycle, Refresh401UnenrollsOnceAndEnds) {
  struct Case {
    std::string body;
    std::string server_error;
  };
  for (const Case& c : {Case{R"({"error":"x"})", "\"x\""}, Case{"<html>", "none"}, Case{R"({"error":5})", "none"},
                        Case{R"(["error"])", "none"}}) {
    Harness h;
    h.client.push(401, c.body);
    EXPECT_TRUE(h.run(10).empty()) << c.body;
    EXPECT_TRUE(h.logged(logging::Level::Warn, "token: un-enrolling (trigger=refresh_401, server_error=" +
                                                   c.server_error +
                                                   ", secs_since_failed_refresh=none): wiping local session + queue"))
        << c.body;
    EXPECT_EQ(h.client.requests().size(), 1u);
    auto names = h.services.sinks.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "wipe_session"), 1);
    EXPECT_EQ(names.front(), "apply_unenrolled_policy_state");
    EXPECT_THAT(h.services.journal(), Contains("secrets: rt-0 at-0"));
    EXPECT_THAT(h.services.journal(), ElementsAre("mark_refresh_in_flight", "sign_refresh_proof rt-0",
                                                  "refresh_finished", "secrets: rt-0 at-0"));
  }
}

TEST(Lifecycle, Refresh401AfterAFailureCountsTheSeconds) {
  Harness h;
  h.client.push(500, "", 2'000);
  h.client.push(401, R"({"error":"gone"})");
  h.run(10);
  // Failed at loop-top t, retried 15 s later (the elapsed 2 s took fake time too).
  EXPECT_TRUE(h.logged(logging::Level::Warn, "token: un-enrolling (trigger=refresh_401, server_error=\"gone\", "
                                             "secs_since_failed_refresh=17): wiping local session + queue"));
}

TEST(Lifecycle, StatusPollFailuresKeepTheState) {
  Harness h;
  h.client.push(200, ok_body("rt-1", "at-1", 3600));
  h.client.push(401, R"({"error":"x"})");
  h.client.push(200, R"({"revoked":"yes"})");
  h.client.push_error("timed out");
  h.client.set_default(200, "{}");
  h.run(5);
  EXPECT_TRUE(h.logged(logging::Level::Warn, "token: status poll failed (status 401 Unauthorized)"));
  EXPECT_TRUE(h.logged(logging::Level::Warn, "token: status poll failed (timed out)"));
  EXPECT_THAT(h.lines(), Contains(HasSubstr(R("token: status poll failed (invalid type for field `revoked`"))));
  EXPECT_THAT(h.actions(), ElementsAre("refresh", "status", "status", "status", "status"));
  auto names = h.services.sinks.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "wipe_session"), 0);
  // Two accepted answers (the refresh and the last poll) were fanned out.
  EXPECT_EQ(std::count(names.begin(), names.end(), "store_policy_snapshot"), 2);
}

TEST(Lifecycle, RevokedStatusUnenrolls) {
  Harness h;
  h.client.push(200, ok_body("rt-1", "at-1", 3600));
  h.client.push(200, R"({"revoked":true})");
  EXPECT_EQ(h.run(10).size(), 1u);
  EXPECT_TRUE(h.logged(logging::Level::Warn, "token: un-enrolling (trigger=status_revoked, server_error=none, "
                                             "secs_since_failed_refresh=none): wiping local session + queue"));
  EXPECT_THAT(h.services.journal(), Contains("secrets: rt-1 at-1"));
}

TEST(Lifecycle, HeldPairBlocksEverythingUntilWritten) {
  Harness h;
  h.services.store_results = {false, false, true};
  h.client.push(200, ok_body("rt-1", "at-1", 180));
  h.client.push(200, ok_body("rt-2", "at-2", 180));
  h.run(3);
  EXPECT_TRUE(h.logged(logging::Level::Error,
                       "token: keychain rotation write failed; retrying before the next refresh"));
  EXPECT_TRUE(h.logged(logging::Level::Warn, "token: rotation write still failing; holding (no new refresh)"));
  EXPECT_TRUE(h.logged(logging::Level::Info, "token: rotated pair persisted on retry"));
  // No request while the pair was held; the next refresh presents the new token.
  ASSERT_EQ(h.client.requests().size(), 2u);
  EXPECT_THAT(h.client.requests()[1].body, HasSubstr(R"("refresh_token":"rt-1")"));
  EXPECT_THAT(h.services.journal(),
              ElementsAre("mark_refresh_in_flight", "sign_refresh_proof rt-0", "store_rotated_pair rt-1 at-1 failed",
                          "refresh_finished", "store_rotated_pair rt-1 at-1 failed",
                          "store_rotated_pair rt-1 at-1 ok", "mark_refresh_in_flight", "sign_refresh_proof rt-1",
                          "store_rotated_pair rt-2 at-2 ok", "refresh_finished"));
}

TEST(Lifecycle, HeldPairIsWrittenAtExit) {
  auto services = std::make_shared<FakeServices>();
  services->refresh = "rt-0";
  services->store_results = {false, false};
  base::FakeClock clock;
  ScriptedClient client(&clock);
  client.push(200, ok_body("rt-1", "at-1", 3600));
  TokenService service(services, [&](long secs) -> base::Result<CallClient> { return CallClient{&client, secs * 1000}; });
  base::StopSignal stop;
  StoppingSleeper sleeper(clock, stop, 2);
  service.run_lifecycle("https://fn.example", services::ThreadEnv{clock, sleeper, stop});
  EXPECT_TRUE(service.holding_pair());
  auto log = std::make_shared<logging::CapturingSink>();
  logging::install(log);
  service.persist_pending_pair_at_exit();
  EXPECT_FALSE(service.holding_pair());
  EXPECT_EQ(services->journal().back(), "store_rotated_pair rt-1 at-1 ok");
  EXPECT_TRUE(log->contains(R("token: rotated pair persisted at exit")));
  service.persist_pending_pair_at_exit();  // nothing held: nothing written
  EXPECT_EQ(services->count("store_rotated_pair rt-1 at-1 ok"), 1u);
  logging::uninstall();
}

TEST(Lifecycle, DateHeaderSetsTheClockOffsetOnlyWhenReadable) {
  struct Case {
    std::string date;
    std::optional<std::int64_t> offset_ms;
  };
  const Case cases[] = {
      {"Tue, 14 Nov 2023 22:13:20 GMT", 1'700'000'000'000},
      {"Tuesday, 14-Nov-23 22:13:20 GMT", 1'700'000'000'000},
      {"Tue Nov 14 22:13:20 2023", 1'700'000'000'000},
      {"Tue, 14 Nov 2023 22:13:20 GMT\xc3\xa9", std::nullopt},
      {"Tue, 14 N\xc3\xa9v 2023 22:13:20 GMT", std::nullopt},
      {"yesterday", std::nullopt},
      {"Wed, 31 Dec 1969 23:59:59 GMT", std::nullopt},
  };
  for (const Case& c : cases) {
    Harness h;
    h.client.push(200, ok_body("rt-1", "at-1", 3600), 0, {{"date", c.date}});
    h.run(1);
    auto j = h.services.journal();
    const bool set = std::find_if(j.begin(), j.end(), [](const std::string& e) {
                       return e.starts_with("set_clock_offset");
                     }) != j.end();
    EXPECT_EQ(set, c.offset_ms.has_value()) << c.date;
    if (c.offset_ms) {
      EXPECT_THAT(j, Contains("set_clock_offset " + std::to_string(*c.offset_ms))) << c.date;
    }
    EXPECT_TRUE(h.logged(logging::Level::Info, "token: refresh ok (rotated, access valid 3600s)")) << c.date;
  }
}

TEST(Lifecycle, PowerGateHoldsRefreshesButNotPolls) {
  for (int phase : {1, 2, 3}) {
    Harness h;
    h.services.phase = phase;
    h.run(2);
    EXPECT_TRUE(h.client.requests().empty());
    static const char* names[] = {"", "sleep-announced", "dark-wake", "quitting"};
    EXPECT_TRUE(h.logged(logging::Level::Info,
                         std::string("token: refresh gate phase=") + names[phase] + " allowed=false (held)"));
    EXPECT_EQ(h.services.count("mark_refresh_in_flight"), 0u);
  }
  // While the machine sleeps, polls go on; only the due refresh is held.
  Harness h;
  h.services.phases = {0, 1};
  h.client.push(200, ok_body("rt-1", "at-1", 3600));
  h.client.set_default(200, "{}");
  h.run(60);
  auto actions = h.actions();
  ASSERT_EQ(actions.size(), 58u);
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "status"), 57);
  EXPECT_TRUE(h.logged(logging::Level::Info, "token: refresh gate phase=sleep-announced allowed=false (held)"));
}

TEST(Lifecycle, EndpointAndClientBuilder) {
  EXPECT_EQ(enrollment_endpoint("https://f.example//"), "https://f.example/desktop-enrollment");
  EXPECT_EQ(enrollment_endpoint("https://f.example"), "https://f.example/desktop-enrollment");
  EXPECT_EQ(status_text("refresh status", 503), "refresh status 503 Service Unavailable");
  EXPECT_EQ(status_text("status", 401), "status 401 Unauthorized");
  Harness h;
  h.url = "https://fn.example//";
  h.client.push(200, ok_body("rt-1", "at-1", 3600));
  h.run(1);
  EXPECT_EQ(h.client.requests().at(0).url, "https://fn.example/desktop-enrollment");

  Harness broken;
  StoppingSleeper sleeper(broken.clock, broken.stop, 2);
  LifecycleEnv env{broken.clock, sleeper, &broken.stop,
                   [](long) -> base::Result<CallClient> { return base::fail("no client"); }, 1};
  run_lifecycle(broken.url, broken.services, env, broken.pending);
  EXPECT_TRUE(broken.logged(logging::Level::Warn,
                            "token: refresh failed after 0 ms (no client); retrying the same token in 15 s, inside "
                            "the server's replay grace window"));
}

}  // namespace
}  // namespace token
