#include "core/rdl/path_salt.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/identity/identity.h"

namespace path_salt {
namespace {

OrgKey key_of(std::uint8_t b) {
  OrgKey k;
  k.fill(b);
  return k;
}

TEST(PathSalt, OrgKeyHashesNormalisedPaths) {
  PathSalt org{std::string(64, 'a'), key_of(7)};
  EXPECT_EQ(hmac_path(org, "path", R"(C:\Users\ann\x.txt)"), hmac_path(org, "path", R"(C:\Users\bob\x.txt)"));
  EXPECT_EQ(hmac_path(org, "path", "/a/b"), hmac_path(org, "project", "/a/b"));
  PathSalt device = salt_from_bytes(std::string(64, 'a'));
  EXPECT_NE(hmac_path(device, "path", R"(C:\Users\ann\x.txt)"), hmac_path(device, "path", R"(C:\Users\bob\x.txt)"));
  EXPECT_NE(hmac_path(device, "path", "/a/b"), hmac_path(device, "project", "/a/b"));
  EXPECT_EQ(hmac_path(device, "path", "/a/b"), identity::account_key(std::string(64, 'a'), "path", "/a/b"));
  std::string h = hmac_path(device, "skill-path", "/x");
  EXPECT_EQ(h, hmac_path(device, "skill-path", "/x"));
  EXPECT_EQ(h.size(), 64u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(PathSalt, HmacKnownVector) {
  // HMAC-SHA256 with a 32-byte key of 0x0b over "Hi There" (key shorter than the block).
  PathSalt s{"", key_of(0x0b)};
  EXPECT_EQ(hmac_path(s, "path", "Hi There"), "198a607eb44bfbc69903a0f1cf2bbdc5ba0aa3f3d9ae3c1c7a3b1696a0b68cf7");
}

TEST(PathSalt, NormalizeHome) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"/Users/", "~"},
      {"/home/ann", "~"},
      {"/home/", "~"},
      {"/Users/ann/Documents/a.txt", "~/Documents/a.txt"},
      {"/home/ann\\x", "~"},
      {"/usr/local/bin", "/usr/local/bin"},
      {"/users/ann/x", "/users/ann/x"},
      {R"(D:\Data\Users\ann)", R"(D:\Data\Users\ann)"},
      {"relative/path", "relative/path"},
      {R"(C:\Users\ann\Documents\a.txt)", R"(~\Documents\a.txt)"},
      {"c:/USERS/ann", "~"},
      {R"(C:\Users\ann/notes)", "~/notes"},
      {R"(C:\Users\)", "~"},  // 9 characters: an empty user name
      {R"(C:\Users)", R"(C:\Users)"},
      {R"(1:\Users\ann\x)", R"(1:\Users\ann\x)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_home(c.in), c.out) << c.in;
}

TEST(PathSalt, OrgKeyCellAndLoad) {
  clear_org_key();
  EXPECT_FALSE(org_key());
  set_org_key(key_of(3));
  ASSERT_TRUE(org_key());
  EXPECT_EQ((*org_key())[0], 3);
  char tmpl[] = "/tmp/path-salt-test-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::filesystem::path dir = std::filesystem::path(tmpl) / "state";
  PathSalt s = load_salts(dir);
  EXPECT_EQ(s.device_salt.size(), 64u);
  ASSERT_TRUE(s.org_key);
  EXPECT_EQ(load_salts(dir).device_salt, s.device_salt);
  clear_org_key();
  EXPECT_TRUE(s.org_key);  // a PathSalt built earlier keeps its copy
  EXPECT_FALSE(load_salts(dir).org_key);
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace path_salt
