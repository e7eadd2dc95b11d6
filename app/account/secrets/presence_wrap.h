// Values bound to Windows Hello: a random 32-byte challenge signed by the user's Hello key
// credential gives, hashed with a fixed label, the ChaCha20-Poly1305 key of the value. The
// item stores "hello1:" + Base64(challenge | nonce | ciphertext | tag); the associated data
// is the item name as stored. Reading signs the challenge again, so it may prompt.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/secrets/secret_store.h"
#include "platform/presence.h"

namespace presence_wrap {

inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib::presence_wrap";
inline constexpr std::string_view kPrefix = "hello1:";
inline constexpr std::string_view kLabel = "tarvik/hello-wrap/v1.0";
static_assert(kLabel.size() == 22);

inline constexpr int kUnavailable = -3101;
inline constexpr int kNotCanonical = -3102;
inline constexpr int kOpenFailed = -3103;
inline constexpr int kShortSignature = -3104;
inline constexpr int kNotUtf8 = -3105;
inline constexpr int kRandomFailed = -3106;
inline constexpr int kSealFailed = -3107;

using SignOp = std::function<std::expected<hello::Signature, hello::HResult>(std::span<const std::uint8_t>)>;

// SHA-256(label | signature of the challenge); the signature is cleared afterwards.
std::expected<std::array<std::uint8_t, 32>, int> derive_wrap_key(bool allow_prompt, const SignOp& sign,
                                                                 std::span<const std::uint8_t> challenge);

std::string base64_encode(std::span<const std::uint8_t> blob);

// Binds `value` and stores it under `stored_name` in `store`; true when stored bound.
// Nothing is stored when a step fails (logged at Warn, except an unavailable Hello).
bool put(bool allow_prompt, hello::HelloOps& ops, secrets::SecretStore& store, std::string_view stored_name,
         std::string_view value);

// Reads `stored_name`: a stored text of at least 7 bytes beginning with "hello1:" is
// unwrapped (after the store's lock is released), any other text is returned as stored.
secrets::GetResult get(bool allow_prompt, hello::HelloOps& ops, secrets::SecretStore& store,
                       std::string_view stored_name);

struct HelloStatus {
  bool available = false;   // availability is available, not_configured or device_busy
  bool configured = false;  // availability is available
  bool in_use = false;      // the value was stored bound
};

HelloStatus hello_status(hello::HelloAvailability availability, bool in_use);
// "windows hello: available=..., configured=..., in_use=..." and, unless configured and
// in use, ", fallback: the secret file without Windows Hello".
std::string fmt_hello_status(const HelloStatus& status);

// "{code} (0x{code as eight hexadecimal digits})".
std::string code_text(int code);

}  // namespace presence_wrap
