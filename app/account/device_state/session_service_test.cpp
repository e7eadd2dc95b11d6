// The standing as start-up and the listeners' loops see it: the policy word of the legacy
// policy state, the policy kept beside the session and handed back at start, and the
// standing changes that wake the loops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "app/account/device_state/legacy_policy.h"
#include "app/account/device_state/session_service.h"
#include "app/account/policy/fake_policy_sinks.h"
#include "app/account/policy/stored_policy.h"
#include "app/account/secrets/secrets_testing.h"
#include "app/agent/services/standing.h"
#include "core/secrets/secret_store.h"

namespace {

using ::testing::ElementsAre;
using legacy_policy::LegacyPolicyState;

TEST(PolicyWord, IsTheLegacyRecord) {
  struct Case {
    std::optional<LegacyPolicyState> record;
    std::uint32_t word;
  };
  const Case cases[] = {
      {std::nullopt, 0x0300'0001},                          // not created yet: inactive, unenrolled
      {LegacyPolicyState{}, 0x0300'0001},                   // created unenrolled
      {LegacyPolicyState{1, 0, 0, 4, 0}, 0x0400'0001},      // enrolled, no policy yet
      {LegacyPolicyState{0, 1, 0, 0, 4}, 0x0000'0100},      // monitor, enforced (the level is not in the word)
      {LegacyPolicyState{0, 0, 1, 1, 3}, 0x0101'0000},      // warn, private use allowed
      {LegacyPolicyState{1, 1, 1, 2, 1}, 0x0201'0101},      // strict, signed out on the server
  };
  for (const Case& c : cases) EXPECT_EQ(legacy_policy::policy_word(c.record), c.word) << std::hex << c.word;
}

// The process's session over a keychain of its own, installed for the test's length.
struct ProcessSession {
  secrets::MemorySecretStore store;
  hello::FakeHello hello;
  keychain::Keychain chain{store, hello};
  session::SessionStore real{&chain};
  ProcessSession() {
    hello.set_availability(hello::HelloAvailability::device_not_present);
    session::install_process(&real);
  }
  ~ProcessSession() { session::install_process(nullptr); }
  void seed_enrolled() {
    store.seed(session::kSessionItem, R"({"refresh_token":"r","functions_url":"https://fn","access_token":"a"})");
  }
};

std::string kept_text(bool ingest) {
  token::StoredPolicy p;
  p.snapshot.level = 3;
  p.flags.rdl_ingest = ingest;
  p.flags.flags = {{"hooks", true}, {"otel", true}};
  p.domains = std::vector<std::string>{"a.com"};
  return token::serialize_stored_policy(p);
}

TEST(SessionServicePolicy, AKeptPolicyIsHandedBackOnlyToAnEnrolledDevice) {
  struct Case {
    const char* name;
    bool enrolled;
    std::optional<std::string> kept;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> restored = {"store_policy_snapshot level=3 blocked=[] list=0",
                                             "set_org_path_key none",
                                             "set_session_context none",
                                             "set_account_list [a.com]",
                                             "set_account_flag false",
                                             "apply_policy_flags ingest=true hooks=true otel=true"};
  const Case cases[] = {
      {"enrolled with a kept policy", true, kept_text(true), restored},
      {"enrolled without a kept policy", true, std::nullopt, {}},
      {"a kept policy that cannot be read", true, std::string(R"({"level":3})"), {}},
      {"not enrolled, a policy left behind", false, kept_text(true), {}},
  };
  for (const Case& c : cases) {
    ProcessSession ps;
    credentials_testing::LogCapture log;
    if (c.enrolled) ps.seed_enrolled();
    if (c.kept) ps.store.seed(session::kPolicyItem, *c.kept);
    auto owners = std::make_shared<token::RecordingPolicySinks>();
    session::SessionService service(owners);
    service.ensure_cache();
    service.restore_stored_policy();
    EXPECT_EQ(owners->calls(), c.calls) << c.name;
    EXPECT_EQ(log.contains("session: the kept policy is not used (the stored policy is not readable"),
              std::string_view(c.name) == "a kept policy that cannot be read")
        << c.name;
  }
  // Without owners nothing is handed anywhere (and nothing fails).
  ProcessSession ps;
  ps.seed_enrolled();
  ps.store.seed(session::kPolicyItem, kept_text(true));
  session::SessionService plain;
  plain.restore_stored_policy();
}

TEST(SessionServicePolicy, APolicyThatSaidOffIsHandedBackOff) {
  ProcessSession ps;
  ps.seed_enrolled();
  ps.store.seed(session::kPolicyItem, kept_text(false));
  auto owners = std::make_shared<token::RecordingPolicySinks>();
  session::SessionService(owners).restore_stored_policy();
  ASSERT_FALSE(owners->calls().empty());
  EXPECT_EQ(owners->calls().back(), "apply_policy_flags ingest=false hooks=true otel=true");
}

// True when `change` wakes a standing waiter that exists before it runs (waiting at most
// 30 s of real time for the wake).
bool wakes_a_waiter(const std::function<void()>& change) {
  base::StopSignal stop;
  services::standing::Waiter waiter(stop);
  change();
  auto slept = std::async(std::launch::async, [&] { return waiter.sleep_ms(base::real_sleeper(), 600'000); });
  if (slept.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return slept.get();
  stop.request_stop();
  slept.wait();
  return false;
}

enrollment::EnrollmentResponse enrolment() {
  enrollment::EnrollmentResponse a;
  a.device_id = "0a1b2c3d-0000-4000-8000-000000000001";
  a.refresh_token = "rt-1";
  a.access_token = "at-1";
  a.expires_in = 3600;
  return a;
}

TEST(StandingChanges, EachChangeOfTheStandingWakesTheLoops) {
  struct Case {
    const char* name;
    std::function<void(ProcessSession&)> before;
    std::function<void(ProcessSession&)> change;
  };
  const auto nothing = [](ProcessSession&) {};
  const auto enrolled = [](ProcessSession& ps) {
    ps.seed_enrolled();
    ps.real.load_once();
    legacy_policy::process().create(true);
  };
  const Case cases[] = {
      {"the session is loaded at start", nothing, [](ProcessSession& ps) { ps.real.load_once(); }},
      {"an unreadable session is read again",
       [](ProcessSession& ps) {
         ps.seed_enrolled();
         ps.store.fail_next(secrets::FakeOp::get, {-3002, "locked"});
         ps.real.load_once();
       },
       [](ProcessSession& ps) {
         base::FakeSleeper sleeper;
         EXPECT_EQ(ps.real.load_at_start(sleeper).state, session::SessionReadState::found);
       }},
      {"an enrolment is stored", nothing,
       [](ProcessSession& ps) { ps.real.store_enrollment(enrolment(), "https://fn", false, "item", false); }},
      {"the enrolment's policy", enrolled,
       [](ProcessSession&) {
         session::apply_enrollment_policy_state(std::string("warn"), std::nullopt, std::nullopt, true, false);
       }},
      {"a policy answer", enrolled,
       [](ProcessSession&) {
         session::apply_answer_policy_state(std::string("active"), false, std::nullopt, std::nullopt, std::nullopt,
                                            std::nullopt);
       }},
      {"a session found at start", enrolled, [](ProcessSession&) { session::queue_app_discovery_at_start(); }},
      {"the un-enrolled policy state", enrolled, [](ProcessSession&) { session::apply_unenrolled_policy_state(); }},
      {"the session is wiped", enrolled, [](ProcessSession& ps) { ps.real.wipe(); }},
      {"the kept policy is handed back", enrolled,
       [](ProcessSession& ps) {
         ps.store.seed(session::kPolicyItem, kept_text(true));
         session::SessionService(std::make_shared<token::RecordingPolicySinks>()).restore_stored_policy();
       }},
  };
  for (const Case& c : cases) {
    ProcessSession ps;
    c.before(ps);
    EXPECT_TRUE(wakes_a_waiter([&] { c.change(ps); })) << c.name;
  }
  legacy_policy::process().create(false);
}

TEST(SessionPolicyItem, IsKeptWhileEnrolledAndGoesWithTheSession) {
  ProcessSession ps;
  EXPECT_FALSE(ps.real.store_policy("p0"));  // not enrolled: nothing is kept
  EXPECT_FALSE(ps.store.peek(session::kPolicyItem));

  ASSERT_TRUE(ps.real.store_enrollment(enrolment(), "https://fn", false, "item", false));
  {
    credentials_testing::LogCapture kept;
    EXPECT_TRUE(ps.real.store_policy("p1"));
    EXPECT_TRUE(kept.contains("session: the policy of the last answer is kept for the next start"));
  }
  EXPECT_EQ(ps.store.peek(session::kPolicyItem), "p1");
  const int puts = ps.store.puts();
  EXPECT_TRUE(ps.real.store_policy("p1"));  // unchanged: not written again
  EXPECT_EQ(ps.store.puts(), puts);
  EXPECT_TRUE(ps.real.store_policy("p2"));

  // The next start reads it back.
  session::SessionStore next{&ps.chain};
  EXPECT_EQ(next.stored_policy(), "p2");

  // A failed write is reported and leaves the kept text as it was.
  credentials_testing::LogCapture log;
  ps.store.fail_next(secrets::FakeOp::put);
  EXPECT_FALSE(ps.real.store_policy("p3"));
  EXPECT_EQ(ps.real.stored_policy(), "p2");
  EXPECT_TRUE(log.contains("session: the policy could not be kept"));

  // A new enrolment starts without an earlier enrolment's policy; a wipe takes it along.
  ASSERT_TRUE(next.store_enrollment(enrolment(), "https://fn", false, "item", false));
  EXPECT_FALSE(ps.store.peek(session::kPolicyItem));
  EXPECT_FALSE(next.stored_policy());
  EXPECT_TRUE(next.store_policy("p4"));
  next.wipe();
  EXPECT_FALSE(ps.store.peek(session::kPolicyItem));
  EXPECT_FALSE(next.stored_policy());
  EXPECT_FALSE(next.store_policy("p5"));
}

TEST(SessionPolicyItem, NothingIsReadOrKeptWhileTheSessionIsUnreadable) {
  ProcessSession ps;
  ps.seed_enrolled();
  ps.store.seed(session::kPolicyItem, "p1");
  ps.store.fail_always(secrets::FakeOp::get, {-3002, "locked"});
  EXPECT_FALSE(ps.real.stored_policy());
  EXPECT_FALSE(ps.real.store_policy("p2"));
  ps.store.clear_failures();
  EXPECT_EQ(ps.store.peek(session::kPolicyItem), "p1");
}

}  // namespace
