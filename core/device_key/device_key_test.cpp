#include "core/device_key/device_key.h"

#include <gtest/gtest.h>

#include "core/device_key/crypto_util.h"
#include "core/device_key/token_texts.h"

namespace {

using namespace std::chrono_literals;

// RFC 8032, section 7.1, test 1.
constexpr const char* kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr const char* kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr const char* kDeviceId = "0A1B2C3D-0000-4000-8000-000000000001";

TEST(DeviceKey, Rfc8032TestOneSignsTheEmptyMessage) {
  EXPECT_EQ(device_key::sign_ed25519(kSeed, ""),
            "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc-bRr0lv18FlbviRlUUFDjnoQCw");
  auto seed = crypto_util::hex_decode(kSeed);
  ASSERT_TRUE(seed);
  EXPECT_EQ(device_key::public_key_hex(*seed), kPublic);
  EXPECT_TRUE(device_key::verify_ed25519(kPublic, "",
                                         "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc-bRr0lv18FlbviRlUUFDjnoQCw"));
  EXPECT_FALSE(device_key::verify_ed25519(kPublic, "x",
                                          "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc-bRr0lv18FlbviRlUUFDjnoQCw"));
}

TEST(DeviceKey, KeyTextsThatDoNotSign) {
  const std::string seed = kSeed;
  std::string upper = seed;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(device_key::sign_ed25519(upper, "m"), device_key::sign_ed25519(seed, "m"));
  EXPECT_EQ(device_key::sign_ed25519(seed.substr(0, 63), "m"), std::nullopt);
  EXPECT_EQ(device_key::sign_ed25519(seed + "0", "m"), std::nullopt);
  std::string bad = seed;
  bad[10] = 'g';
  EXPECT_EQ(device_key::sign_ed25519(bad, "m"), std::nullopt);
  bad[10] = ' ';
  EXPECT_EQ(device_key::sign_ed25519(bad, "m"), std::nullopt);
}

TEST(DeviceKey, GeneratedKeysSignAndVerify) {
  auto key = device_key::generate();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->public_key_hex.size(), 64u);
  const std::string text = key->seed_hex();
  EXPECT_EQ(text.size(), 64u);
  auto sig = device_key::sign_ed25519(text, "hello");
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->size(), 86u);
  EXPECT_TRUE(device_key::verify_ed25519(key->public_key_hex, "hello", *sig));
  crypto_util::RandomSource failing = [](std::span<std::uint8_t>) { return false; };
  EXPECT_FALSE(device_key::generate(failing));
}

TEST(DeviceKey, TokenDigestVector) {
  EXPECT_EQ(device_key::token_digest("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(DeviceKey, CanonicalDeviceId) {
  EXPECT_EQ(device_key::canonical_device_id(kDeviceId), "0a1b2c3d-0000-4000-8000-000000000001");
  for (const char* bad : {"0a1b2c3d00004000800000000000000l", "0a1b2c3d000040008000000000000001",
                          "{0a1b2c3d-0000-4000-8000-000000000001}", "urn:uuid:0a1b2c3d-0000-4000-8000-000000000001",
                          "0a1b2c3d-0000-4000-8000-00000000000g", "0a1b2c3d-00004-000-8000-000000000001", ""})
    EXPECT_EQ(device_key::canonical_device_id(bad), std::nullopt) << bad;
}

TEST(RefreshProof, VectorAndMessageShape) {
  const std::string message = device_key::refresh_proof_message("0a1b2c3d-0000-4000-8000-000000000001", "rt-1", 1'700'000'000);
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 3);
  EXPECT_TRUE(message.starts_with("desktop-refresh:v1\n"));
  EXPECT_TRUE(message.ends_with("\n1700000000"));
  EXPECT_EQ(message.find("rt-1"), std::string::npos);

  auto proof = device_key::sign_refresh_proof(false, std::string(kDeviceId), "rt-1", true, 1'700'000'000,
                                              [] { return std::optional<std::string>(kSeed); });
  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->device_id, "0a1b2c3d-0000-4000-8000-000000000001");
  EXPECT_EQ(proof->signed_at, 1'700'000'000u);
  EXPECT_EQ(proof->signature, "M2JSxhQa9RmZtm8LRxmqjjUCNS-_e8Xve5oTccy3BjgW3l6uYVSf6IQ-9CD9Y08lCHouo_dgqDR7AaMlcZINAQ");
}

TEST(RefreshProof, NoProofCases) {
  int reads = 0;
  device_key::KeyReader key = [&] {
    ++reads;
    return std::optional<std::string>(kSeed);
  };
  const std::optional<std::string> id = std::string(kDeviceId);
  EXPECT_FALSE(device_key::sign_refresh_proof(true, id, "rt", true, 1, key));
  EXPECT_FALSE(device_key::sign_refresh_proof(false, std::nullopt, "rt", true, 1, key));
  EXPECT_FALSE(device_key::sign_refresh_proof(false, std::string("0a1b2c3d000040008000000000000001"), "rt", true, 1, key));
  EXPECT_FALSE(device_key::sign_refresh_proof(false, id, "rt", false, 1, key));
  EXPECT_EQ(reads, 0);
  EXPECT_FALSE(device_key::sign_refresh_proof(false, id, "rt", true, 1, [] { return std::optional<std::string>(); }));
  EXPECT_FALSE(device_key::sign_refresh_proof(false, id, "rt", true, 1, [] { return std::optional<std::string>("abc"); }));
}

TEST(Handoff, VectorWithTheIdAsStored) {
  const std::string message = device_key::handoff_message(kDeviceId, "n-123");
  EXPECT_EQ(message, std::string("device-user-handoff:v1\n") + kDeviceId + "\nn-123");
  EXPECT_EQ(device_key::sign_ed25519(kSeed, message),
            "qTQGO4l7Sk4APyVuq1nbNj0jKig9K-_cAOZhgvvmYIfGAxB2L4U_jZhcbZKqHyeJMCytiaV_ICxAiV3-p8WlBw");
}

TEST(TokenTexts, RefreshBody) {
  EXPECT_EQ(base::dump_compact(token::build_refresh_body("rt", true, std::nullopt)),
            R"({"action":"refresh","presence_protected":true,"refresh_token":"rt"})");
  device_key::RefreshProof proof{"0a1b2c3d-0000-4000-8000-000000000001", "sig", 1'700'000'000};
  EXPECT_EQ(base::dump_compact(token::build_refresh_body("rt", false, proof)),
            R"({"action":"refresh","device_id":"0a1b2c3d-0000-4000-8000-000000000001","presence_protected":false,)"
            R"("refresh_token":"rt","signature":"sig","signed_at":1700000000})");
}

TEST(TokenTexts, NextWaitSlice) {
  EXPECT_EQ(token::next_wait_slice(0s, true), std::nullopt);
  EXPECT_EQ(token::next_wait_slice(2500ms, false), std::chrono::nanoseconds(15s));
  EXPECT_EQ(token::next_wait_slice(30s, false), std::chrono::nanoseconds(15s));
  EXPECT_EQ(token::next_wait_slice(38s, false), std::chrono::nanoseconds(7s));
  EXPECT_EQ(token::next_wait_slice(44900ms, false), std::chrono::nanoseconds(100ms));
  EXPECT_EQ(token::next_wait_slice(50s, false), std::chrono::nanoseconds(0));
}

TEST(TokenTexts, LogLines) {
  EXPECT_EQ(token::log_refresh_started(), "token: refresh started");
  EXPECT_EQ(token::fmt_refresh_ok(3600), "token: refresh ok (rotated, access valid 3600s)");
  EXPECT_EQ(token::fmt_refresh_gate(1, false), "token: refresh gate phase=sleep-announced allowed=false (held)");
  EXPECT_EQ(token::fmt_refresh_gate(0, true), "token: refresh gate phase=awake allowed=true");
  EXPECT_EQ(token::fmt_refresh_proof_signed(true), "token: refresh proof signed=true");
  EXPECT_EQ(token::log_unenroll_trigger(false, std::nullopt, std::nullopt, {}),
            "token: un-enrolling (trigger=refresh_401, server_error=none, secs_since_failed_refresh=none): wiping local "
            "session + queue");
  EXPECT_EQ(token::log_unenroll_trigger(true, std::string("bad rt-secret-1 \"q\"\n"), 12, {"rt-secret-1", "", "at"}),
            "token: un-enrolling (trigger=status_revoked, server_error=\"bad [SECRET] \\\"q\\\"\\n\", "
            "secs_since_failed_refresh=12): wiping local session + queue");
  const std::string line = token::log_unenroll_trigger(false, std::string(500, 'e'), std::nullopt, {});
  EXPECT_NE(line.find("server_error=\"" + std::string(120, 'e') + "\","), std::string::npos);
  EXPECT_EQ(token::quote_debug("a\x01\u200b"), "\"a\\u{1}\\u{200b}\"");
}

TEST(PathSalt, Decode) {
  const std::string good = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  auto key = token::decode_base64_key32(good);
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)[31], 31);
  EXPECT_FALSE(token::decode_base64_key32(good.substr(1)));
  EXPECT_FALSE(token::decode_base64_key32(good + "A"));
  EXPECT_FALSE(token::decode_base64_key32("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9="));  // stray low bits
  EXPECT_FALSE(token::decode_base64_key32("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="));  // 31 bytes
}

TEST(CryptoUtil, Base64AndAead) {
  const std::string text = "any carnal pleas";
  EXPECT_EQ(crypto_util::base64_encode(crypto_util::as_bytes(text)), "YW55IGNhcm5hbCBwbGVhcw==");
  EXPECT_TRUE(crypto_util::base64_decode_canonical("YW55IGNhcm5hbCBwbGVhcw=="));
  EXPECT_FALSE(crypto_util::base64_decode_canonical("YW55IGNhcm5hbCBwbGVhcw="));
  EXPECT_FALSE(crypto_util::base64_decode_canonical("YW55IGNhcm5hbCBwbGVhcx=="));
  EXPECT_FALSE(crypto_util::base64_decode_canonical("YW=5"));
  EXPECT_TRUE(crypto_util::base64_decode_canonical(""));
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 12> nonce{};
  auto sealed = crypto_util::aead_seal(key, nonce, crypto_util::as_bytes("ad"), crypto_util::as_bytes(text));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), text.size() + 16);
  auto opened = crypto_util::aead_open(key, nonce, crypto_util::as_bytes("ad"), *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), text);
  EXPECT_FALSE(crypto_util::aead_open(key, nonce, crypto_util::as_bytes("ax"), *sealed));
  auto empty = crypto_util::aead_seal(key, nonce, {}, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(crypto_util::aead_open(key, nonce, {}, *empty));
}

}  // namespace
