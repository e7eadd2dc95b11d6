#include "core/device_key/device_key.h"

#include <openssl/evp.h>

#include <memory>

namespace device_key {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey private_key(std::span<const std::uint8_t> seed) {
  if (seed.size() != 32) return nullptr;
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string SigningKey::seed_hex() const { return crypto_util::hex_lower(seed.bytes()); }

std::optional<SigningKey> generate(const crypto_util::RandomSource& random) {
  SigningKey key{crypto_util::SecretBytes(32), {}};
  if (!random || !random(std::span<std::uint8_t>(key.seed.data(), key.seed.size()))) return std::nullopt;
  auto pub = public_key_hex(key.seed.bytes());
  if (!pub) return std::nullopt;
  key.public_key_hex = std::move(*pub);
  return key;
}

std::optional<std::string> public_key_hex(std::span<const std::uint8_t> seed) {
  Pkey k = private_key(seed);
  if (!k) return std::nullopt;
  std::uint8_t pub[32];
  std::size_t len = sizeof pub;
  if (EVP_PKEY_get_raw_public_key(k.get(), pub, &len) != 1 || len != 32) return std::nullopt;
  return crypto_util::hex_lower(pub);
}

std::optional<std::string> sign_ed25519(std::string_view key_text, std::string_view message) {
  if (key_text.size() != 64) return std::nullopt;
  for (char c : key_text)
    if (!is_hex(c)) return std::nullopt;
  auto seed = crypto_util::hex_decode(key_text);
  if (!seed) return std::nullopt;
  crypto_util::SecretBytes secret(std::move(*seed));
  Pkey k = private_key(secret.bytes());
  if (!k) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) != 1) return std::nullopt;
  std::uint8_t sig[64];
  std::size_t len = sizeof sig;
  const auto msg = crypto_util::as_bytes(message);
  if (EVP_DigestSign(ctx.get(), sig, &len, msg.data(), msg.size()) != 1 || len != 64) return std::nullopt;
  return crypto_util::base64url_encode(sig);
}

bool verify_ed25519(std::string_view public_key_hex, std::string_view message, std::string_view signature) {
  auto pub = crypto_util::hex_decode(public_key_hex);
  auto sig = crypto_util::base64url_decode(signature);
  if (!pub || pub->size() != 32 || !sig || sig->size() != 64) return false;
  Pkey k(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub->data(), pub->size()));
  if (!k) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) != 1) return false;
  const auto msg = crypto_util::as_bytes(message);
  return EVP_DigestVerify(ctx.get(), sig->data(), sig->size(), msg.data(), msg.size()) == 1;
}

std::string token_digest(std::string_view token) { return crypto_util::base64url_encode(crypto_util::sha256(token)); }

std::string refresh_proof_message(std::string_view canonical_device_id, std::string_view refresh_token,
                                  std::uint64_t signed_at) {
  std::string m = "desktop-refresh:v1\n";
  m += canonical_device_id;
  m += '\n';
  m += token_digest(refresh_token);
  m += '\n';
  m += std::to_string(signed_at);
  return m;
}

std::optional<std::string> canonical_device_id(std::string_view device_id) {
  if (device_id.size() != 36) return std::nullopt;
  std::string out(device_id);
  for (std::size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place) {
      if (c != '-') return std::nullopt;
      continue;
    }
    if (!is_hex(c)) return std::nullopt;
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<RefreshProof> sign_refresh_proof(bool presence_protected, const std::optional<std::string>& device_id,
                                               std::string_view refresh_token, bool clock_valid,
                                               std::uint64_t signed_at, const KeyReader& read_key) {
  if (presence_protected) return std::nullopt;
  if (!device_id) return std::nullopt;
  auto id = canonical_device_id(*device_id);
  if (!id) return std::nullopt;
  if (!clock_valid) return std::nullopt;
  if (!read_key) return std::nullopt;
  std::optional<std::string> key = read_key();
  if (!key) return std::nullopt;
  auto signature = sign_ed25519(*key, refresh_proof_message(*id, refresh_token, signed_at));
  crypto_util::cleanse(*key);
  if (!signature) return std::nullopt;
  return RefreshProof{std::move(*id), std::move(*signature), signed_at};
}

std::string handoff_message(std::string_view device_id, std::string_view nonce) {
  std::string m = "device-user-handoff:v1\n";
  m += device_id;
  m += '\n';
  m += nonce;
  return m;
}

}  // namespace device_key
