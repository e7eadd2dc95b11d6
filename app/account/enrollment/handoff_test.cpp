#include "app/account/enrollment/handoff.h"

#include <gtest/gtest.h>

#include "app/account/enrollment/enrollment_testing.h"

namespace {

using enrollment_testing::Env;
using handoff::HandoffError;

constexpr const char* kDeviceId = "0A1B2C3D-0000-4000-8000-000000000001";
constexpr const char* kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

struct Handoff : ::testing::Test {
  Env env;
  void enroll(const std::string& functions_url) {
    env.store.seed("ai.welvi.tarvik-desktop.session",
                   R"({"refresh_token":"rt","device_id":")" + std::string(kDeviceId) + R"(","functions_url":")" +
                       functions_url + R"(","device_key_service":"key-1"})");
    env.store.seed("key-1", enrollment_testing::kSeed);
    std::lock_guard lock(env.plane.state_mutex());
    env.plane.state()["devices"][kDeviceId] = {{"refresh_token", "rt"}, {"access_token", "at"}, {"public_key", kPublic}};
  }
  std::size_t sent() const { return env.plane.requests_for("/device-user-handoff").size(); }
};

TEST_F(Handoff, NotEnrolledSendsNothing) {
  auto r = handoff::request_handoff(env.deps);
  ASSERT_FALSE(r);
  EXPECT_EQ(handoff::error_display(r.error()), "device not enrolled");
  EXPECT_EQ(sent(), 0u);
}

TEST_F(Handoff, NonceSignatureAndTokenHash) {
  enroll(env.plane.base_url() + "//");
  auto r = handoff::request_handoff(env.deps);
  ASSERT_TRUE(r) << handoff::error_display(r.error());
  EXPECT_TRUE(r->starts_with("uh-"));
  auto requests = env.plane.requests_for("/device-user-handoff");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, R"({"action":"nonce","device_id":"0A1B2C3D-0000-4000-8000-000000000001"})");
  const base::Json second = requests[1].json();
  EXPECT_EQ(second["action"], "handoff");
  EXPECT_EQ(second["device_id"], kDeviceId);
  const std::string nonce = second["nonce"];
  EXPECT_EQ(requests[1].body, base::dump_compact(second));
  const std::string message = device_key::handoff_message(kDeviceId, nonce);
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 2);
  EXPECT_TRUE(device_key::verify_ed25519(kPublic, message, second["signature"].get<std::string>()));
  EXPECT_EQ(requests[0].header("authorization"), "");
}

TEST_F(Handoff, AMissingKeyStopsAfterTheNonce) {
  enroll(env.plane.base_url());
  env.store.lose("key-1");
  auto r = handoff::request_handoff(env.deps);
  ASSERT_FALSE(r);
  EXPECT_EQ(handoff::error_display(r.error()), "device key unavailable");
  EXPECT_EQ(sent(), 1u);
  env.store.seed("key-1", "not a key");
  EXPECT_EQ(handoff::request_handoff(env.deps).error().kind, HandoffError::Kind::key_unavailable);
}

TEST_F(Handoff, RejectedAndUnreadableAnswers) {
  enroll(env.plane.base_url());
  env.plane.push_answer("POST /device-user-handoff#nonce", devplane::json_answer(404, {{"error", "unknown_device"}}));
  auto r = handoff::request_handoff(env.deps);
  ASSERT_FALSE(r);
  EXPECT_EQ(handoff::error_display(r.error()), "server rejected handoff (status 404)");
  env.plane.push_answer("POST /device-user-handoff#nonce", devplane::json_answer(200, {{"nonce", "n-1"}, {"x", 1}}));
  env.plane.push_answer("POST /device-user-handoff#handoff", devplane::json_answer(200, {{"other", 1}}));
  r = handoff::request_handoff(env.deps);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HandoffError::Kind::request_failed);
  EXPECT_NE(r.error().text.find("token_hash"), std::string::npos) << r.error().text;
  env.plane.push_answer("POST /device-user-handoff#nonce", devplane::json_answer(200, {{"n", 1}}));
  r = handoff::request_handoff(env.deps);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("nonce"), std::string::npos) << r.error().text;
}

TEST_F(Handoff, OnlyToAUrlThatMayReceiveTheProof) {
  enroll(env.plane.base_url());
  env.deps.url_policy = control_url::Policy{{"fn.example.com"}, false};
  auto r = handoff::request_handoff(env.deps);
  ASSERT_FALSE(r);
  EXPECT_EQ(handoff::error_display(r.error()), "handoff request failed: not a control-plane URL of this build");
  EXPECT_EQ(sent(), 0u);
}

}  // namespace
