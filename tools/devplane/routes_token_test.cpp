#include <gtest/gtest.h>

#include "core/device_key/device_key.h"
#include "tools/devplane/devplane.h"

namespace devplane {
namespace {

// RFC 8032, section 7.1, tests 1 and 2: the device's key and another one.
constexpr const char* kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr const char* kOtherSeed = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
constexpr const char* kId = "0a1b2c3d-0000-4000-8000-000000000001";

std::string public_key_of(const char* seed) {
  return *device_key::public_key_hex(*crypto_util::hex_decode(seed));
}

// A refresh body with a proof signed by `seed` over (id, token, signed_at).
base::Json signed_refresh(const std::string& token, const char* seed = kSeed, std::uint64_t signed_at = 1'700'000'000) {
  const std::string signature = *device_key::sign_ed25519(seed, device_key::refresh_proof_message(kId, token, signed_at));
  return {{"action", "refresh"}, {"refresh_token", token}, {"device_id", kId}, {"signed_at", signed_at},
          {"signature", signature}};
}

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
        {"policy", {{"effective_level", "usage"}}}, {"public_key", public_key_of(kSeed)}};
  }
  base::Json answer_of(const Answer& a) { return *base::parse_strict(a.body); }
  DevPlane plane{DevPlane::Options{}};
};

TEST_F(TokenRoutes, RefreshRotatesAndAnswersThePolicy) {
  Answer a = plane.handle(post("/desktop-enrollment", signed_refresh("rt-0")));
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

TEST_F(TokenRoutes, RefusesProofsThatDoNotVerify) {
  struct Case {
    const char* what;
    base::Json body;
    int status;
    const char* error;
  };
  base::Json other_key = signed_refresh("rt-0", kOtherSeed);
  base::Json later = signed_refresh("rt-0");
  later["signed_at"] = 1'700'000'001;  // signed for another time
  base::Json other_token = signed_refresh("rt-9");
  other_token["refresh_token"] = "rt-0";  // signed for another token
  base::Json flipped = signed_refresh("rt-0");
  std::string sig = flipped["signature"];
  sig[10] = sig[10] == 'A' ? 'B' : 'A';
  flipped["signature"] = sig;
  base::Json garbage = signed_refresh("rt-0");
  garbage["signature"] = "not base64url!";
  base::Json unsigned_proof = signed_refresh("rt-0");
  unsigned_proof.erase("signature");
  base::Json negative = signed_refresh("rt-0");
  negative["signed_at"] = -1;
  base::Json elsewhere = signed_refresh("rt-0");
  elsewhere["device_id"] = "0a1b2c3d-0000-4000-8000-000000000002";
  const Case cases[] = {
      {"signed by another key", other_key, 401, "invalid_signature"},
      {"signed_at changed", later, 401, "invalid_signature"},
      {"token changed", other_token, 401, "invalid_signature"},
      {"signature changed", flipped, 401, "invalid_signature"},
      {"signature not base64url", garbage, 401, "invalid_signature"},
      {"no signature", unsigned_proof, 400, "invalid_proof"},
      {"negative signed_at", negative, 400, "invalid_proof"},
      {"another device", elsewhere, 401, "proof_mismatch"},
  };
  for (const Case& c : cases) {
    Answer a = plane.handle(post("/desktop-enrollment", c.body));
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(answer_of(a)["error"], c.error) << c.what;
  }
  {
    std::lock_guard lock(plane.state_mutex());
    EXPECT_EQ(plane.state()["devices"]["0A1B2C3D-0000-4000-8000-000000000001"]["refresh_token"], "rt-0");  // no rotation
    plane.state()["devices"]["0A1B2C3D-0000-4000-8000-000000000001"].erase("public_key");
  }
  Answer no_key = plane.handle(post("/desktop-enrollment", signed_refresh("rt-0")));
  EXPECT_EQ(no_key.status, 401);
  EXPECT_EQ(answer_of(no_key)["error"], "unknown_device_key");
  // Without any proof member the refresh is taken (a presence-protected key signs nothing).
  EXPECT_EQ(plane.handle(post("/desktop-enrollment", {{"action", "refresh"}, {"refresh_token", "rt-0"}})).status, 200);
}

TEST(TokenRoutesClock, TheReplayGraceCountsOnThePlanesClock) {
  base::FakeClock clock{1'700'000'000'000};
  DevPlane::Options options;
  options.clock = &clock;
  DevPlane plane(options);
  {
    std::lock_guard lock(plane.state_mutex());
    plane.state()["devices"][kId] = {{"refresh_token", "rt-0"}, {"access_token", "at-0"}};
  }
  const base::Json old_token = {{"action", "refresh"}, {"refresh_token", "rt-0"}};
  Answer rotated = plane.handle(post("/desktop-enrollment", old_token));
  ASSERT_EQ(rotated.status, 200);
  EXPECT_EQ(rotated.headers["Date"], "Tue, 14 Nov 2023 22:13:20 GMT");
  clock.advance_ms(44'999);
  EXPECT_EQ(plane.handle(post("/desktop-enrollment", old_token)).status, 200);
  clock.advance_ms(1);
  EXPECT_EQ(plane.handle(post("/desktop-enrollment", old_token)).status, 401);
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
