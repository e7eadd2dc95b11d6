#include "core/identity/identity.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

namespace identity {
namespace {

std::string sha256_hex(const std::string& input) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), d);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

TEST(AccountKey, HashesTheDocumentedBytes) {
  const std::string salt(64, 'a');
  std::string input = "tarvik-desktop/v1";
  input += '\0';
  input += "account/claude-code";
  input += '\0';
  input += salt;
  input += '\0';
  input += "abc";
  EXPECT_EQ(tool_account_key(salt, "claude-code", "abc"), sha256_hex(input));
  EXPECT_EQ(account_key(salt, "account/claude-code", "abc"), sha256_hex(input));
  EXPECT_NE(account_key(salt, "account", "abc"), account_key(salt, "account/claude-code", "abc"));
  EXPECT_NE(account_key(salt, "account", "abc"), account_key(salt, "account", "ABC"));
  EXPECT_EQ(account_key(salt, "account", "abc"), account_key(salt, "account", "abc"));
  std::string empty_id = account_key(salt, "account", "");
  EXPECT_EQ(empty_id.size(), 64u);
  EXPECT_EQ(empty_id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(FirstNonblank, PicksTheFirstUsableTrimmed) {
  EXPECT_EQ(first_nonblank(std::nullopt, std::string(" \t\u00a0"), std::string("\u2003 id \n")), "id");
  EXPECT_EQ(first_nonblank(std::string("a"), std::string("b"), std::nullopt), "a");
  EXPECT_FALSE(first_nonblank(std::nullopt, std::string(""), std::string("  ")));
  EXPECT_EQ(trim_unicode_space("\u3000x y\u2028"), "x y");
  EXPECT_EQ(trim_unicode_space("\xff "), "\xff");
}

}  // namespace
}  // namespace identity
