#include "app/account/secrets/presence_wrap.h"

#include <cstdio>
#include <cstring>

#include "base/utf8.h"
#include "core/device_key/crypto_util.h"
#include "core/logging/logging.h"

namespace presence_wrap {
namespace {

constexpr std::size_t kChallenge = 32;
constexpr std::size_t kNonce = 12;
constexpr std::size_t kMinBlob = kChallenge + kNonce + 16;

secrets::SecretFailure read_failure(int code) {
  logging::warn(kLogTarget, "presence wrap: the value bound to Windows Hello was not read, code " + code_text(code));
  return secrets::SecretFailure{code, "the value bound to Windows Hello was not read, code " + code_text(code)};
}

}  // namespace

std::string code_text(int code) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d (0x%08x)", code, static_cast<unsigned>(code));
  return buf;
}

std::expected<std::array<std::uint8_t, 32>, int> derive_wrap_key(bool /*allow_prompt*/, const SignOp& sign,
                                                                 std::span<const std::uint8_t> challenge) {
  auto sig = sign(challenge);
  if (!sig) return std::unexpected(static_cast<int>(sig.error()));
  crypto_util::SecretBytes signature(std::move(*sig));
  if (signature.size() < 64) return std::unexpected(kShortSignature);
  crypto_util::SecretBytes input(kLabel.size() + signature.size());
  std::memcpy(input.data(), kLabel.data(), kLabel.size());
  std::memcpy(input.data() + kLabel.size(), signature.data(), signature.size());
  return crypto_util::sha256(input.bytes());
}

std::string base64_encode(std::span<const std::uint8_t> blob) { return crypto_util::base64_encode(blob); }

bool put(bool allow_prompt, hello::HelloOps& ops, secrets::SecretStore& store, std::string_view stored_name,
         std::string_view value) {
  if (ops.availability() != hello::HelloAvailability::available) return false;  // -3101, not logged
  auto bound = [&]() -> std::expected<std::string, int> {
    if (auto ensured = ops.ensure_key(allow_prompt); !ensured) return std::unexpected(static_cast<int>(ensured.error()));
    std::array<std::uint8_t, kChallenge> challenge{};
    std::array<std::uint8_t, kNonce> nonce{};
    if (!crypto_util::system_random(challenge) || !crypto_util::system_random(nonce)) return std::unexpected(kRandomFailed);
    auto key = derive_wrap_key(allow_prompt, [&](std::span<const std::uint8_t> c) { return ops.sign_challenge(c); }, challenge);
    if (!key) return std::unexpected(key.error());
    auto sealed = crypto_util::aead_seal(*key, nonce, crypto_util::as_bytes(stored_name), crypto_util::as_bytes(value));
    crypto_util::cleanse(key->data(), key->size());
    if (!sealed) return std::unexpected(kSealFailed);
    crypto_util::Bytes blob(challenge.begin(), challenge.end());
    blob.insert(blob.end(), nonce.begin(), nonce.end());
    blob.insert(blob.end(), sealed->begin(), sealed->end());
    return std::string(kPrefix) + base64_encode(blob);
  }();
  if (!bound) {
    logging::warn(kLogTarget, "presence wrap: the value was not bound, code " + code_text(bound.error()));
    return false;
  }
  return store.put(stored_name, *bound).has_value();
}

secrets::GetResult get(bool allow_prompt, hello::HelloOps& ops, secrets::SecretStore& store,
                       std::string_view stored_name) {
  auto plain = store.get(stored_name);
  if (!plain || !*plain) return plain;
  const std::string& text = **plain;
  if (text.size() < kPrefix.size() || !text.starts_with(kPrefix)) return plain;
  auto blob = crypto_util::base64_decode_canonical(std::string_view(text).substr(kPrefix.size()));
  if (!blob || blob->size() < kMinBlob) return std::unexpected(read_failure(kNotCanonical));
  auto key = derive_wrap_key(allow_prompt, [&](std::span<const std::uint8_t> c) { return ops.sign_challenge(c); },
                             std::span(*blob).first(kChallenge));
  if (!key) return std::unexpected(read_failure(key.error()));
  auto opened = crypto_util::aead_open(*key, std::span(*blob).subspan(kChallenge, kNonce),
                                       crypto_util::as_bytes(stored_name), std::span(*blob).subspan(kChallenge + kNonce));
  crypto_util::cleanse(key->data(), key->size());
  if (!opened) return std::unexpected(read_failure(kOpenFailed));
  crypto_util::SecretBytes value(std::move(*opened));
  const std::string_view view(reinterpret_cast<const char*>(value.data()), value.size());
  if (!base::utf8::valid(view)) return std::unexpected(read_failure(kNotUtf8));
  return std::optional<std::string>(std::string(view));
}

HelloStatus hello_status(hello::HelloAvailability a, bool in_use) {
  using hello::HelloAvailability;
  HelloStatus s;
  s.available = a == HelloAvailability::available || a == HelloAvailability::not_configured ||
                a == HelloAvailability::device_busy;
  s.configured = a == HelloAvailability::available;
  s.in_use = in_use;
  return s;
}

std::string fmt_hello_status(const HelloStatus& s) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  std::string line = std::string("windows hello: available=") + b(s.available) + ", configured=" + b(s.configured) +
                     ", in_use=" + b(s.in_use);
  if (!(s.configured && s.in_use)) line += ", fallback: the secret file without Windows Hello";
  return line;
}

}  // namespace presence_wrap
