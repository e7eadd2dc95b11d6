#include "core/identity/identity.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "base/unicode.h"
#include "base/utf8.h"

namespace identity {
namespace {

std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0f]);
  }
  return out;
}

// Byte length of a white-space character starting at `pos`, or 0.
std::size_t space_at(std::string_view s, std::size_t pos) {
  std::size_t p = pos;
  char32_t cp = base::utf8::decode(s, p);  // U+FFFD (not white space) for ill-formed bytes
  return base::unicode::is_white_space(cp) ? p - pos : 0;
}

}  // namespace

std::string account_key(std::string_view salt, std::string_view name_space, std::string_view id) {
  static constexpr unsigned char kZero = 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx, kKeyLabel.data(), kKeyLabel.size()) == 1 &&
            EVP_DigestUpdate(ctx, &kZero, 1) == 1 &&
            EVP_DigestUpdate(ctx, name_space.data(), name_space.size()) == 1 &&
            EVP_DigestUpdate(ctx, &kZero, 1) == 1 && EVP_DigestUpdate(ctx, salt.data(), salt.size()) == 1 &&
            EVP_DigestUpdate(ctx, &kZero, 1) == 1 && EVP_DigestUpdate(ctx, id.data(), id.size()) == 1 &&
            EVP_DigestFinal_ex(ctx, digest, &len) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok || len != 32) {
    std::fprintf(stderr, "SHA-256 is not available\n");
    std::abort();
  }
  return hex(digest, len);
}

std::string tool_account_key(std::string_view salt, std::string_view tool_slug, std::string_view id) {
  std::string ns = "account/";
  ns += tool_slug;
  return account_key(salt, ns, id);
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t n = space_at(text, start);
    if (n == 0) break;
    start += n;
  }
  // From the end: find the last non-space character by walking forward once.
  std::size_t end = start, pos = start;
  while (pos < text.size()) {
    std::size_t n = space_at(text, pos);
    if (n > 0) {
      pos += n;
      continue;
    }
    std::size_t p = pos;
    base::utf8::decode(text, p);
    pos = p;
    end = pos;
  }
  return text.substr(start, end - start);
}

std::optional<std::string> first_nonblank(const std::optional<std::string>& a, const std::optional<std::string>& b,
                                          const std::optional<std::string>& c) {
  for (const auto* v : {&a, &b, &c}) {
    if (!*v) continue;
    std::string_view t = trim_unicode_space(**v);
    if (!t.empty()) return std::string(t);
  }
  return std::nullopt;
}

}  // namespace identity
