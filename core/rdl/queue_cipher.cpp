#include "core/rdl/queue_cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace rdl {
namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

[[noreturn]] void cipher_unavailable() {
  std::fprintf(stderr, "ChaCha20-Poly1305 is not available\n");
  std::abort();
}

std::span<const std::uint8_t> label_bytes() {
  return {reinterpret_cast<const std::uint8_t*>(kQueueLabel.data()), kQueueLabel.size()};
}

bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

namespace queue_cipher_detail {

Bytes seal_raw(const QueueKey& key, const std::array<std::uint8_t, kQueueNonceSize>& nonce,
               std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext) {
  if (!fits_int(plaintext.size()) || !fits_int(aad.size())) cipher_unavailable();
  Bytes out(kQueueNonceSize + plaintext.size() + kQueueTagSize);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, kQueueNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    cipher_unavailable();
  }
  if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
    cipher_unavailable();
  }
  std::uint8_t* ct = out.data() + kQueueNonceSize;
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx.get(), ct, &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1) {
    cipher_unavailable();
  }
  if (EVP_EncryptFinal_ex(ctx.get(), ct + plaintext.size(), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kQueueTagSize, ct + plaintext.size()) != 1) {
    cipher_unavailable();
  }
  return out;
}

std::optional<Bytes> open_raw(const QueueKey& key, std::span<const std::uint8_t> aad,
                              std::span<const std::uint8_t> sealed) {
  if (sealed.size() < kQueueSealOverhead) return std::nullopt;
  const std::size_t n = sealed.size() - kQueueSealOverhead;
  if (!fits_int(n) || !fits_int(aad.size())) return std::nullopt;
  const std::uint8_t* nonce = sealed.data();
  const std::uint8_t* ct = sealed.data() + kQueueNonceSize;
  std::uint8_t tag[kQueueTagSize];
  std::copy(ct + n, ct + n + kQueueTagSize, tag);
  Bytes out(n);
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, kQueueNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1) {
    return std::nullopt;
  }
  if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
    return std::nullopt;
  }
  if (n > 0 && EVP_DecryptUpdate(ctx.get(), out.data(), &len, ct, static_cast<int>(n)) != 1) return std::nullopt;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kQueueTagSize, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &len) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

}  // namespace queue_cipher_detail

Bytes queue_cipher_seal(const QueueKey& key, std::span<const std::uint8_t> plaintext, const ids::RandomFill& random) {
  std::array<std::uint8_t, kQueueNonceSize> nonce{};
  random(nonce);
  return queue_cipher_detail::seal_raw(key, nonce, label_bytes(), plaintext);
}

Bytes queue_cipher_seal(const QueueKey& key, std::span<const std::uint8_t> plaintext) {
  return queue_cipher_seal(key, plaintext, ids::system_random);
}

Bytes queue_cipher_seal(const QueueKey& key, std::string_view plaintext) {
  return queue_cipher_seal(key, std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()));
}

std::optional<Bytes> queue_cipher_open(const QueueKey& key, std::span<const std::uint8_t> sealed) {
  // Only the label opens: a second attempt with empty associated data would let bytes
  // that were never sealed for the queue in, and no stored file of this system holds any.
  return queue_cipher_detail::open_raw(key, label_bytes(), sealed);
}

QueueCipher::~QueueCipher() { OPENSSL_cleanse(key_.data(), key_.size()); }

}  // namespace rdl
