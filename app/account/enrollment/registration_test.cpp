#include <gtest/gtest.h>

#include "app/account/enrollment/enrollment_testing.h"
#include "app/account/enrollment/sign_in.h"

namespace {

using credentials_testing::LogCapture;
using enrollment::EnrollmentError;
using enrollment::Ownership;
using enrollment_testing::Env;

devplane::Answer answer(int status, std::string body, std::string type = "application/json") {
  devplane::Answer a;
  a.status = status;
  a.body = std::move(body);
  a.content_type = std::move(type);
  return a;
}

struct Registration : ::testing::Test {
  Env env;
  device_key::SigningKey key = *device_key::generate();
  std::expected<enrollment::PolicyView, EnrollmentError> run(Ownership ownership = Ownership::corporate) {
    return enrollment::register_device(env.functions_url(), "th-1", "verifier", key, key.public_key_hex, ownership,
                                       env.deps);
  }
};

TEST_F(Registration, RejectionsCarryTheStatusAndTheMessage) {
  LogCapture log;
  env.plane.push_answer("POST /desktop-enrollment", answer(403, R"({"error":"x","detail":1})"));
  env.plane.push_answer("POST /desktop-enrollment", answer(502, "<html>" + std::string(137, '.') + "</html>", "text/html"));
  env.plane.push_answer("POST /desktop-enrollment", answer(500, R"({"error":5})"));
  auto r1 = run();
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().kind, EnrollmentError::Kind::rejected);
  EXPECT_EQ(r1.error().status, 403);
  EXPECT_EQ(r1.error().text, "x");
  EXPECT_TRUE(log.contains("enrollment: desktop-enrollment 403 Forbidden \u2014 x"));
  auto r2 = run();
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().status, 502);
  EXPECT_EQ(r2.error().text, "<non-JSON 150-byte body>");
  auto r3 = run();
  EXPECT_EQ(r3.error().text, "<non-JSON 11-byte body>");
  // Each failure removed its new key item; only the session written before sending stays.
  EXPECT_EQ(env.store.size(), 1u);
  EXPECT_TRUE(env.store.peek("ai.welvi.tarvik-desktop.session"));
  EXPECT_FALSE(env.session.is_enrolled());
}

TEST_F(Registration, AnUnreadableAnswerOrNoAnswerIsANetworkError) {
  env.plane.push_answer("POST /desktop-enrollment", answer(200, R"({"device_id":"d"})"));
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, EnrollmentError::Kind::network);
  EXPECT_NE(r.error().text.find("refresh_token"), std::string::npos) << r.error().text;
  EXPECT_EQ(env.store.size(), 1u);

  const std::string closed = env.plane.base_url();
  env.plane.stop();
  auto none = enrollment::register_device(closed, "th", "v", key, key.public_key_hex, Ownership::corporate, env.deps);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, EnrollmentError::Kind::network);
  EXPECT_EQ(env.store.size(), 1u);
}

TEST_F(Registration, TheBodyHasSixMembersOrAlsoTheHardwareIdentity) {
  env.plane.push_answer("POST /desktop-enrollment", answer(200, enrollment_testing::enrollment_answer_body()));
  env.plane.push_answer("POST /desktop-enrollment", answer(200, enrollment_testing::enrollment_answer_body()));
  ASSERT_TRUE(run());
  env.deps.hardware_identity = [](Ownership o, std::int64_t secs) -> std::optional<base::Json> {
    EXPECT_EQ(o, Ownership::personal);
    EXPECT_GT(secs, 1'600'000'000);
    return base::Json{{"platform", "windows"}, {"ownership", "corporate"}, {"hostname", "box"}, {"cpu_cores", 4}};
  };
  ASSERT_TRUE(run(Ownership::personal));
  auto sent = env.plane.requests_for("/desktop-enrollment");
  ASSERT_EQ(sent.size(), 2u);
  const base::Json first = sent[0].json(), second = sent[1].json();
  EXPECT_EQ(first.size(), 6u);
  EXPECT_EQ(second.size(), 8u);
  EXPECT_EQ(second["platform"], "linux");
  EXPECT_EQ(second["ownership"], "personal");
  EXPECT_EQ(second["hostname"], "box");
  EXPECT_EQ(sent[1].body, base::dump_compact(second));
}

TEST_F(Registration, AnAnswerWithoutAnOrganisationClearsTheStoredOne) {
  env.device.set_org_id(std::string("5f0c7c1e-3b7a-4a39-9d43-2f7f1a9c0001"));
  env.device.update(false, std::string("Old"), std::nullopt, std::nullopt);
  env.plane.push_answer("POST /desktop-enrollment",
                        answer(200, R"({"device_id":"d","refresh_token":"r","access_token":"a","expires_in":1,"org_id":"x"})"));
  auto r = run();
  ASSERT_TRUE(r);
  EXPECT_EQ(env.device.get().org_id, std::nullopt);
  EXPECT_EQ(env.device.get().org_name, std::nullopt);
  EXPECT_EQ(env.producer_ids.back(), std::nullopt);
  EXPECT_EQ(env.session.user_role(), identity::UserRole::unknown);
  EXPECT_EQ(enrollment::serialize_policy_view(*r),
            R"({"device_id":"d","enforcement_mode":null,"collection_level":null,"effective_level":null,)"
            R"("collection_enforced":false,"private_use_allowed":false})");
}

// Lets the first write of the session item through, refuses the later ones.
class RefusingSessionStore final : public secrets::SecretStore {
 public:
  explicit RefusingSessionStore(secrets::MemorySecretStore& inner) : inner_(inner) {}
  secrets::GetResult get(std::string_view n) override { return inner_.get(n); }
  secrets::PutResult put(std::string_view n, std::string_view v) override {
    if (n == "ai.welvi.tarvik-desktop.session" && ++session_puts > 1)
      return std::unexpected(secrets::SecretFailure{-3002, "I/O no storage space (os error 28)"});
    return inner_.put(n, v);
  }
  secrets::PutResult remove(std::string_view n) override { return inner_.remove(n); }
  int session_puts = 0;

 private:
  secrets::MemorySecretStore& inner_;
};

TEST_F(Registration, ASessionWriteRefusedAfterThePositiveAnswerIsRetriedThenTheKeyIsRemoved) {
  LogCapture log;
  RefusingSessionStore refusing(env.store);
  keychain::Keychain chain(refusing, env.hello);
  session::SessionStore session(&chain);
  base::FakeSleeper sleeper;
  env.deps.keychain = &chain;
  env.deps.session = &session;
  env.deps.sleeper = &sleeper;
  env.plane.push_answer("POST /desktop-enrollment", answer(200, enrollment_testing::enrollment_answer_body()));
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(enrollment::error_display(r.error()), "could not store the device session in the Keychain");
  EXPECT_EQ(refusing.session_puts, 4);  // persist, then three tries
  EXPECT_EQ(sleeper.calls(), (std::vector<std::int64_t>{500, 2'000}));
  EXPECT_EQ(env.store.size(), 1u);  // no key item left behind
  EXPECT_FALSE(session.is_enrolled());
  EXPECT_EQ(env.device.get().org_id, std::nullopt);
}

TEST_F(Registration, KeyAndSessionStoreFailuresStopBeforeSending) {
  env.store.fail_next(secrets::FakeOp::put, {-3006, "protect failed (status 0x80004005)"});
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(enrollment::error_display(r.error()), "could not store the device key (OSStatus -3006) in the Keychain");

  env.store.fail_always(secrets::FakeOp::get, {-3002, "I/O permission denied (os error 13)"});
  session::SessionStore unreadable(&env.chain);
  env.deps.session = &unreadable;
  r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(enrollment::error_display(r.error()), "could not store the device session in the Keychain");
  env.store.clear_failures();
  EXPECT_EQ(env.store.size(), 0u);
  EXPECT_TRUE(env.plane.requests().empty());
}

TEST_F(Registration, AKeyBoundToWindowsHelloIsReportedPresenceProtected) {
  env.hello.set_availability(hello::HelloAvailability::available);
  env.plane.push_answer("POST /desktop-enrollment", answer(200, enrollment_testing::enrollment_answer_body()));
  ASSERT_TRUE(run());
  EXPECT_EQ(env.plane.requests_for("/desktop-enrollment")[0].json()["presence_protected"], true);
  EXPECT_TRUE(env.session.presence_protected());
  EXPECT_TRUE(env.store.peek(*env.session.device_key_service())->starts_with("hello1:"));
  EXPECT_EQ(env.session.read_device_key(), key.seed_hex());
}

}  // namespace
