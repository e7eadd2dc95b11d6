// The token lifecycle against the stand-in control plane, on a fake clock and sleeper.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/account/token/lifecycle.h"
#include "app/account/token/test_fakes.h"
#include "core/log_redact/log_redact.h"
#include "core/logging/logging.h"
#include "tools/devplane/devplane.h"

namespace token {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::FakeServices;
using testing::SlowClient;
using testing::StoppingSleeper;

std::string R(const std::string& message) { return log_redact::redact_line(message); }

// RFC 8032, section 7.1, tests 1 and 2: the device's key and another one.
constexpr const char* kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr const char* kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr const char* kOtherSeed = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";

class AgainstDevplane : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plane.start());
    {
      std::lock_guard lock(plane.state_mutex());
      plane.state()["devices"]["0a1b2c3d-0000-4000-8000-000000000001"] = {
          {"refresh_token", "rt-0"}, {"access_token", "at-0"}, {"expires_in", 3600}, {"org_name", "Org"},
          {"public_key", kPublic}};
    }
    services.key = kSeed;  // devplane verifies every proof with the device's public key
    services.refresh = "rt-0";
    services.access = "at-0";
    logging::install(log);
  }
  void TearDown() override { logging::uninstall(); }

  std::vector<std::int64_t> run(std::size_t sleeps, std::string url = "") {
    StoppingSleeper sleeper(clock, stop, sleeps);
    LifecycleEnv env{clock, sleeper, &stop,
                     [this](long secs) -> base::Result<CallClient> { return CallClient{&slow, secs * 1000}; }, 7};
    run_lifecycle(url.empty() ? plane.base_url() : url, services, env, pending);
    return sleeper.calls();
  }

  bool logged(logging::Level level, const std::string& message) const {
    for (const auto& e : log->entries())
      if (e.level == level && e.line.ends_with("] " + R(message))) return true;
    return false;
  }

  devplane::DevPlane plane{devplane::DevPlane::Options{}};
  base::FakeClock clock{1'700'000'000'000};
  base::StopSignal stop;
  SlowClient slow{http::default_client(), clock};
  FakeServices services;
  PendingPairCell pending;
  std::shared_ptr<logging::CapturingSink> log = std::make_shared<logging::CapturingSink>();
};

TEST_F(AgainstDevplane, FirstIterationRefreshesWithMembersInByteOrder) {
  EXPECT_THAT(run(1), ElementsAre(60'000));
  auto reqs = plane.requests_for("/desktop-enrollment");
  ASSERT_EQ(reqs.size(), 1u);
  // The signature is the device key's (devplane verified it before it rotated).
  const std::string signature = reqs[0].json().value("signature", std::string());
  EXPECT_EQ(signature.size(), 86u);
  EXPECT_EQ(reqs[0].body,
            R"({"action":"refresh","device_id":"0a1b2c3d-0000-4000-8000-000000000001","presence_protected":false,)"
            R"("refresh_token":"rt-0","signature":")" + signature + R"(","signed_at":1700000000})");
  EXPECT_TRUE(reqs[0].json()["signed_at"].is_number_integer());
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");

  std::string rt, at;
  {
    std::lock_guard lock(plane.state_mutex());
    const auto& d = plane.state()["devices"]["0a1b2c3d-0000-4000-8000-000000000001"];
    rt = d["refresh_token"];
    at = d["access_token"];
  }
  EXPECT_NE(rt, "rt-0");
  EXPECT_THAT(services.journal(), Contains("store_rotated_pair " + rt + " " + at + " ok"));
  // devplane dates its answers: the clock offset was set.
  auto j = services.journal();
  EXPECT_TRUE(std::any_of(j.begin(), j.end(), [](const std::string& e) { return e.starts_with("set_clock_offset "); }));
  EXPECT_THAT(services.sinks.calls(), Contains("update_device_state none Org none absent"));
}

TEST_F(AgainstDevplane, SlowFailuresWaitFifteenFiveAndZeroSeconds) {
  struct Case {
    std::int64_t takes_ms;
    std::vector<std::int64_t> sleeps;
    int wait_secs;
  };
  for (const Case& c : {Case{10'000, {15'000, 60'000}, 15}, Case{40'000, {5'000, 60'000}, 5},
                        Case{50'000, {60'000}, 0}}) {
    log->clear();
    stop.reset();
    plane.push_answer("POST /desktop-enrollment#refresh", devplane::Answer{503, {}, "", "text/plain"});
    plane.push_answer("POST /desktop-enrollment#refresh", devplane::Answer{503, {}, "", "text/plain"});
    slow.takes_ms = {c.takes_ms};
    EXPECT_EQ(run(c.sleeps.size()), c.sleeps) << c.takes_ms;
    EXPECT_TRUE(logged(logging::Level::Warn, "token: refresh failed after " + std::to_string(c.takes_ms) +
                                                 " ms (refresh status 503 Service Unavailable); retrying the same "
                                                 "token in " +
                                                 std::to_string(c.wait_secs) +
                                                 " s, inside the server's replay grace window"))
        << c.takes_ms;
    EXPECT_TRUE(logged(logging::Level::Warn, "token: refresh failed (refresh status 503 Service Unavailable); "
                                             "keeping last state, retrying in 60 s"));
  }
}

TEST_F(AgainstDevplane, Refresh401UnenrollsOnceAndTheThreadEnds) {
  plane.push_answer("POST /desktop-enrollment#refresh", devplane::json_answer(401, {{"error", "x"}}));
  EXPECT_TRUE(run(5).empty());
  EXPECT_TRUE(logged(logging::Level::Warn, "token: un-enrolling (trigger=refresh_401, server_error=\"x\", "
                                           "secs_since_failed_refresh=none): wiping local session + queue"));
  auto names = services.sinks.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "apply_unenrolled_policy_state"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "wipe_session"), 1);
  EXPECT_EQ(plane.requests_for("/desktop-enrollment").size(), 1u);
}

TEST_F(AgainstDevplane, ProofsThatDoNotVerifyAreRefusedAndUnenroll) {
  struct Case {
    const char* what;
    std::optional<std::string> key;    // the agent's key text
    std::optional<std::string> known;  // the public key devplane holds
    std::string server_error;
  };
  const Case cases[] = {
      {"signed by another key", kOtherSeed, kPublic, "invalid_signature"},
      {"no public key registered", kSeed, std::nullopt, "unknown_device_key"},
  };
  for (const Case& c : cases) {
    log->clear();
    stop.reset();
    services.refresh = "rt-0";
    services.access = "at-0";
    services.key = c.key;
    {
      std::lock_guard lock(plane.state_mutex());
      base::Json& d = plane.state()["devices"]["0a1b2c3d-0000-4000-8000-000000000001"];
      d["refresh_token"] = "rt-0";
      if (c.known) d["public_key"] = *c.known;
      else d.erase("public_key");
    }
    EXPECT_TRUE(run(3).empty()) << c.what;
    EXPECT_TRUE(logged(logging::Level::Warn, "token: un-enrolling (trigger=refresh_401, server_error=\"" +
                                                 c.server_error +
                                                 "\", secs_since_failed_refresh=none): wiping local session + queue"))
        << c.what;
    std::lock_guard lock(plane.state_mutex());
    EXPECT_EQ(plane.state()["devices"]["0a1b2c3d-0000-4000-8000-000000000001"]["refresh_token"], "rt-0") << c.what;
  }
}

TEST_F(AgainstDevplane, StatusPoll401IsAnOrdinaryFailure) {
  plane.push_answer("POST /desktop-enrollment#status", devplane::json_answer(401, {{"error", "x"}}));
  run(3);
  EXPECT_TRUE(logged(logging::Level::Warn, "token: status poll failed (status 401 Unauthorized)"));
  auto reqs = plane.requests_for("/desktop-enrollment");
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].json()["action"], "status");
  EXPECT_EQ(reqs[2].json()["action"], "status");  // the second poll is answered by the route
  auto names = services.sinks.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "wipe_session"), 0);
}

TEST_F(AgainstDevplane, NonAsciiDateLeavesTheClockOffsetAlone) {
  devplane::Answer a = devplane::json_answer(
      200, {{"refresh_token", "rt-1"}, {"access_token", "at-1"}, {"expires_in", 3600}});
  a.headers["Date"] = "Tue, 14 Nov 2023 22:13:20 GMT\xc3\xa9";
  plane.push_answer("POST /desktop-enrollment#refresh", a);
  plane.push_answer("POST /desktop-enrollment#refresh", a);
  // The header does arrive as sent.
  http::Request probe;
  probe.method = "POST";
  probe.url = plane.base_url() + "/desktop-enrollment";
  probe.body = R"({"action":"refresh"})";
  auto seen = http::default_client().send(probe);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->header("date"), "Tue, 14 Nov 2023 22:13:20 GMT\xc3\xa9");
  run(1);
  auto j = services.journal();
  EXPECT_FALSE(std::any_of(j.begin(), j.end(), [](const std::string& e) { return e.starts_with("set_clock_offset"); }));
  EXPECT_TRUE(logged(logging::Level::Info, "token: refresh ok (rotated, access valid 3600s)"));
}

TEST_F(AgainstDevplane, TrailingSlashesOfTheFunctionsUrl) {
  run(1, plane.base_url() + "//");
  EXPECT_EQ(plane.requests_for("/desktop-enrollment").size(), 1u);
  EXPECT_TRUE(logged(logging::Level::Info, "token: refresh ok (rotated, access valid 3600s)"));
}

TEST_F(AgainstDevplane, RedirectsAreNotFollowed) {
  devplane::Answer a{302, {{"Location", plane.base_url() + "/elsewhere"}}, "", "text/plain"};
  plane.push_answer("POST /desktop-enrollment#refresh", a);
  plane.push_answer("POST /desktop-enrollment#refresh", a);
  run(2);
  EXPECT_TRUE(plane.requests_for("/elsewhere").empty());
  EXPECT_TRUE(logged(logging::Level::Warn,
                     "token: refresh failed (refresh status 302 Found); keeping last state, retrying in 60 s"));
}

TEST_F(AgainstDevplane, RevokedDeviceUnenrollsThroughTheStatusPoll) {
  run(1);  // the first refresh rotates
  {
    std::lock_guard lock(plane.state_mutex());
    plane.state()["devices"]["0a1b2c3d-0000-4000-8000-000000000001"]["revoked"] = true;
  }
  stop.reset();
  // A new thread starts over with a refresh, which the revoked device is refused.
  run(5);
  EXPECT_TRUE(logged(logging::Level::Warn, "token: un-enrolling (trigger=refresh_401, server_error=\"device_revoked\", "
                                           "secs_since_failed_refresh=none): wiping local session + queue"));
}

}  // namespace
}  // namespace token
