#include "cli/proxy/tls_suites.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace proxy {
namespace {

constexpr std::string_view kChaCha = "TLS_CHACHA20_POLY1305_SHA256";

// The fastest of a few timings of sealing 64 KiB with `cipher`, in nanoseconds; none when
// the cipher cannot be used here.
std::optional<std::int64_t> seal_time(const EVP_CIPHER* cipher) {
  if (cipher == nullptr) return std::nullopt;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return std::nullopt;
  static constexpr std::size_t kRecord = 16384;
  std::vector<unsigned char> in(kRecord, 0x5a), out(kRecord + 16);
  const std::array<unsigned char, 32> key{1};
  std::array<unsigned char, 12> iv{2};
  std::optional<std::int64_t> best;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int record = 0; record < 4; ++record) {
      iv[0] = static_cast<unsigned char>(round * 4 + record);
      int n = 0;
      if (EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data()) != 1 ||
          EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
          EVP_EncryptFinal_ex(ctx, out.data() + n, &n) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        ERR_clear_error();
        return std::nullopt;
      }
    }
    const std::int64_t took = (std::chrono::steady_clock::now() - start).count();
    if (!best || took < *best) best = took;
  }
  EVP_CIPHER_CTX_free(ctx);
  return best;
}

}  // namespace

std::string_view preferred_suite() {
  static const bool chacha = [] {
    const auto aes = seal_time(EVP_aes_256_gcm());
    const auto chacha = seal_time(EVP_chacha20_poly1305());
    // A clear margin only: on a machine where the two are close, the configured order stands.
    return aes && chacha && *chacha * 5 < *aes * 4;
  }();
  return chacha ? kChaCha : std::string_view();
}

void prefer_fast_suite(SSL_CTX* ctx, bool server) {
  const std::string_view first = preferred_suite();
  if (first.empty()) return;
  // The configured TLS 1.3 suites, in their order.
  std::vector<std::string> suites;
  const STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(ctx);
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
    const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
    // The TLS 1.3 suites are the ones numbered 0x13nn.
    if ((SSL_CIPHER_get_protocol_id(cipher) >> 8) == 0x13) suites.emplace_back(SSL_CIPHER_get_name(cipher));
  }
  const auto it = std::ranges::find(suites, first);
  if (it == suites.end()) return;
  std::rotate(suites.begin(), it, it + 1);
  std::string list;
  for (const auto& suite : suites) list += (list.empty() ? "" : ":") + suite;
  if (SSL_CTX_set_ciphersuites(ctx, list.c_str()) != 1) {
    ERR_clear_error();
    return;
  }
  if (server) SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
}

}  // namespace proxy
