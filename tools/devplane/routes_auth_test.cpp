#include <gtest/gtest.h>
#include <httplib.h>

#include "core/device_key/device_key.h"
#include "tools/devplane/devplane.h"

namespace {

// RFC 7636, appendix B.
constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

std::string token_hash_of(devplane::DevPlane& plane) {
  std::lock_guard lock(plane.state_mutex());
  return plane.state()["signins"].items().begin().key();
}

base::Json registration(const std::string& token_hash, const std::string& verifier) {
  return {{"token_hash", token_hash}, {"code_verifier", verifier}, {"public_key", std::string(64, 'a')},
          {"platform", "linux"},      {"presence_protected", false}, {"ownership", "corporate"}};
}

TEST(DevplaneAuth, SignInPageRegistrationAndItsChecks) {
  devplane::DevPlane plane({});
  ASSERT_TRUE(plane.start());
  httplib::Client c("127.0.0.1", plane.port());
  EXPECT_EQ(c.Get("/auth?source=desktop&code_challenge=x&redirect_uri=http%3A%2F%2Fevil%2Fcallback")->status, 400);
  auto page = c.Get(std::string("/auth?source=desktop&code_challenge=") + kChallenge +
                    "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  const std::string hash = token_hash_of(plane);
  EXPECT_NE(page->body.find("http://127.0.0.1:5000/callback?token_hash=" + hash), std::string::npos);

  auto post = [&](const base::Json& body) {
    return c.Post("/desktop-enrollment", base::dump_compact(body), "application/json");
  };
  EXPECT_EQ(post(registration(hash, "wrong"))->body, R"({"error":"invalid_code_verifier"})");
  EXPECT_EQ(post(registration("th-unknown", kVerifier))->status, 403);
  base::Json bad = registration(hash, kVerifier);
  bad["public_key"] = "ABC";
  EXPECT_EQ(post(bad)->status, 400);
  auto ok = post(registration(hash, kVerifier));
  ASSERT_EQ(ok->status, 200) << ok->body;
  const base::Json answer = base::parse_strict(ok->body).value();
  for (const char* key : {"device_id", "refresh_token", "access_token", "expires_in", "org_id", "user_locale"})
    EXPECT_TRUE(answer.contains(key)) << key;
  EXPECT_EQ(post(registration(hash, kVerifier))->body, R"({"error":"invalid_token_hash"})");  // used once
  {
    std::lock_guard lock(plane.state_mutex());
    const base::Json& device = plane.state()["devices"][answer["device_id"].get<std::string>()];
    EXPECT_EQ(device["refresh_token"], answer["refresh_token"]);
    EXPECT_EQ(device["public_key"], std::string(64, 'a'));
  }
  EXPECT_EQ(c.Get("/desktop/enrolled")->status, 200);
  EXPECT_EQ(c.Get("/desktop/enrollment-failed")->status, 200);
}

// RFC 8032, section 7.1, tests 1 and 2.
constexpr const char* kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr const char* kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr const char* kOtherSeed = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";

TEST(DevplaneAuth, HandoffNeedsTheIssuedNonceAndTheDevicesSignature) {
  devplane::DevPlane plane({});
  ASSERT_TRUE(plane.start());
  {
    std::lock_guard lock(plane.state_mutex());
    plane.state()["devices"]["d-1"] = {
        {"refresh_token", "r"}, {"access_token", "a"}, {"handoff_nonce", "n-1"}, {"public_key", kPublic}};
  }
  httplib::Client c("127.0.0.1", plane.port());
  auto post = [&](const std::string& nonce, const std::string& signature) {
    return c.Post("/device-user-handoff",
                  base::dump_compact({{"action", "handoff"}, {"device_id", "d-1"}, {"nonce", nonce},
                                      {"signature", signature}}),
                  "application/json");
  };
  auto sign = [](const char* seed, const std::string& nonce) {
    return *device_key::sign_ed25519(seed, device_key::handoff_message("d-1", nonce));
  };
  struct Case {
    const char* what;
    std::string nonce;
    std::string signature;
    int status;
    const char* body;
  };
  std::string flipped = sign(kSeed, "n-1");
  flipped[0] = flipped[0] == 'A' ? 'B' : 'A';
  const Case refused[] = {
      {"another nonce", "n-2", sign(kSeed, "n-2"), 403, R"({"error":"invalid_nonce"})"},
      {"signed by another key", "n-1", sign(kOtherSeed, "n-1"), 401, R"({"error":"invalid_signature"})"},
      {"signed for another nonce", "n-1", sign(kSeed, "n-2"), 401, R"({"error":"invalid_signature"})"},
      {"signature changed", "n-1", flipped, 401, R"({"error":"invalid_signature"})"},
      {"not a signature", "n-1", std::string(86, 's'), 401, R"({"error":"invalid_signature"})"},
  };
  for (const Case& k : refused) {
    auto r = post(k.nonce, k.signature);
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, k.status) << k.what;
    EXPECT_EQ(r->body, k.body) << k.what;
  }
  auto ok = post("n-1", sign(kSeed, "n-1"));  // the refusals left the nonce issued
  EXPECT_EQ(ok->status, 200);
  EXPECT_NE(ok->body.find("\"token_hash\":\"uh-"), std::string::npos);
  EXPECT_EQ(post("n-1", sign(kSeed, "n-1"))->status, 403);  // a nonce serves once
}

}  // namespace
