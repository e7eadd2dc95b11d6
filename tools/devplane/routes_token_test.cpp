#include <gtest/gtest.h>

#include "tools/devplane/devplane.h"

namespace devplane {
namespace {

Request post(const std::string& path, const base::Json& body) {
  Request r;
  r.method = "POST";
  r.path = path;
  r.raw_body = base::dump_compact(body);
  return r;
}

class TokenRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard lock(plane.state_mutex());
    plane.state()["devices"]["0A1B2C3D-0000-4000-8000-000000000001"] = {
        {"refresh_token", "rt-0"}, {"access_token", "at-0"}, {"expires_in", 900}, {"user_role", "admin"},
        {"policy", {{"effective_level", "usage"}}}};
  }
  base::Json answer_of(const Answer& a) { return *base::parse_strict(a.body); }
  DevPlane plane{DevPlane::Options{}};
};

TEST_F(TokenRoutes, RefreshRotatesAndAnswersThePolicy) {
  Answer a = plane.handle(post("/desktop-enrollment", {{"action", "refresh"}, {"refresh_token", "rt-0"},
                                                       {"device_id", "0a1b2c3d-0000-4000-8000-000000000001"},
                                                       {"signed_at", 1}, {"signature", "s"}}));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(a.headers.count("Date"));
  base::Json body = answer_of(a);
  EXPECT_NE(body["refresh_token"], "rt-0");
  EXPECT_EQ(body["expires_in"], 900);
  EXPECT_EQ(body["effective_level"], "usage");   // the device's own policy
  EXPECT_EQ(body["enforcement_mode"], "monitor");  // the default policy
  EXPECT_EQ(body["rdl_flags"]["rdl_ingest"], true);
  EXPECT_EQ(body["rdl_path_salt"].get<std::string>().size(), 44u);
  EXPECT_EQ(body["user_role"], "admin");

  // The replayed old token gets the same pair again; an unknown one is refused.
  Answer again = plane.handle(post("/desktop-enrollment", {{"action", "refresh"}, {"refresh_token", "rt-0"}}));
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(answer_of(again)["refresh_token"], body["refresh_token"]);
  Answer bad = plane.handle(post("/desktop-enrollment", {{"action", "refresh"}, {"refresh_token", "nope"}}));
  EXPECT_EQ(bad.status, 401);
  EXPECT_EQ(answer_of(bad)["error"], "invalid_refresh_token");
  Answer wrong = plane.handle(post("/desktop-enrollment", {{"action", "refresh"}, {"refresh_token", body["refresh_token"]},
                                                           {"device_id", "other"}}));
  EXPECT_EQ(wrong.status, 401);
}

TEST_F(TokenRoutes, StatusAndRevocation) {
  Answer ok = plane.handle(post("/desktop-enrollment", {{"action", "status"}, {"access_token", "at-0"}}));
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(answer_of(ok)["revoked"], false);
  EXPECT_EQ(answer_of(ok)["effective_level"], "usage");
  EXPECT_EQ(plane.handle(post("/desktop-enrollment", {{"action", "status"}, {"access_token", "x"}})).status, 401);
  {
    std::lock_guard lock(plane.state_mutex());
    plane.state()["devices"]["0A1B2C3D-0000-4000-8000-000000000001"]["revoked"] = true;
  }
  EXPECT_EQ(answer_of(plane.handle(post("/desktop-enrollment", {{"action", "status"}, {"access_token", "at-0"}}))),
            (base::Json{{"revoked", true}}));
  Answer refused = plane.handle(post("/desktop-enrollment", {{"action", "refresh"}, {"refresh_token", "rt-0"}}));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(answer_of(refused)["error"], "device_revoked");
}

TEST_F(TokenRoutes, HandoffNonce) {
  Answer a = plane.handle(post("/device-user-handoff",
                               {{"action", "nonce"}, {"device_id", "0a1b2c3d-0000-4000-8000-000000000001"}}));
  ASSERT_EQ(a.status, 200);
  const std::string nonce = answer_of(a)["nonce"];
  {
    std::lock_guard lock(plane.state_mutex());
    EXPECT_EQ(plane.state()["devices"]["0A1B2C3D-0000-4000-8000-000000000001"]["handoff_nonce"], nonce);
  }
  EXPECT_EQ(plane.handle(post("/device-user-handoff", {{"action", "nonce"}, {"device_id", "x"}})).status, 404);
}

}  // namespace
}  // namespace devplane
