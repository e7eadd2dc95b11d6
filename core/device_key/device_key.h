// The device key: an Ed25519 key (RFC 8032) made at enrolment, stored as its 32-byte seed
// in 64 hexadecimal characters. It signs the refresh proof of every token refresh and the
// device-to-user hand-off message. Signatures and digests travel as unpadded base64url.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/device_key/crypto_util.h"

namespace device_key {

// The credential item of the device key when the session names none.
inline constexpr std::string_view kDefaultKeyItem = "ai.welvi.tarvik-desktop.device-key";

// A fresh signing key: its seed (cleared when released) and its public key.
struct SigningKey {
  crypto_util::SecretBytes seed;  // 32 bytes
  std::string public_key_hex;     // 64 lower-case hexadecimal characters
  // The stored form of the key: the seed as 64 lower-case hexadecimal characters. The
  // caller clears the text when done with it.
  std::string seed_hex() const;
};

// A key from 32 seed bytes drawn from `random`; none when the source or the library fails.
std::optional<SigningKey> generate(const crypto_util::RandomSource& random = crypto_util::system_random_source());

// The public key of a seed as 64 lower-case hexadecimal characters; none for a seed that
// is not 32 bytes.
std::optional<std::string> public_key_hex(std::span<const std::uint8_t> seed);

// The unpadded base64url text of the 64-byte Ed25519 signature of `message` under the key
// text (exactly 64 hexadecimal characters of either case); none for any other key text.
std::optional<std::string> sign_ed25519(std::string_view key_text, std::string_view message);

// True when `signature` (unpadded base64url) is a valid signature of `message` under the
// public key (64 hexadecimal characters).
bool verify_ed25519(std::string_view public_key_hex, std::string_view message, std::string_view signature);

// The unpadded base64url text of SHA-256 of the token's bytes (43 characters).
std::string token_digest(std::string_view token);

// "desktop-refresh:v1" LF canonical id LF token digest LF signed_at (decimal); no final LF.
std::string refresh_proof_message(std::string_view canonical_device_id, std::string_view refresh_token,
                                  std::uint64_t signed_at);

// The id with ASCII letters lower-cased when it is a hyphenated 8-4-4-4-12 hexadecimal id
// (either case), else none.
std::optional<std::string> canonical_device_id(std::string_view device_id);

struct RefreshProof {
  std::string device_id;  // canonical form
  std::string signature;  // unpadded base64url, 86 characters
  std::uint64_t signed_at = 0;
};

// Reads the device key text from the credential store; none when it is absent or cannot
// be read.
using KeyReader = std::function<std::optional<std::string>()>;

// The proof of one refresh request, or none: a key bound to Windows Hello gives no proof,
// nor does a missing or non-canonical device id, a clock before 1970 (`clock_valid`
// false), a key that cannot be read or a key text that does not sign.
std::optional<RefreshProof> sign_refresh_proof(bool presence_protected, const std::optional<std::string>& device_id,
                                               std::string_view refresh_token, bool clock_valid,
                                               std::uint64_t signed_at, const KeyReader& read_key);

// "device-user-handoff:v1" LF device id (as stored) LF nonce (as received); no final LF.
std::string handoff_message(std::string_view device_id, std::string_view nonce);

}  // namespace device_key
