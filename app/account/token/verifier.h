// The code verifier of the browser sign-in (PKCE): 43 characters of the unreserved
// alphabet, from the cryptographic random source.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace enrollment {

inline constexpr std::string_view kVerifierAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
inline constexpr std::size_t kVerifierLength = 43;

// Fills the span with random bytes; false when the source failed.
using RandomSource = std::function<bool(std::span<std::uint8_t>)>;

// The operating system's cryptographic random source (through OpenSSL).
bool system_random_bytes(std::span<std::uint8_t> out);

// Each character: four random bytes read as a little-endian 32-bit number, modulo 66, as
// an index into the alphabet. An empty source means the system's. An error when the
// source fails.
base::Result<std::string> random_verifier(const RandomSource& random = {});

}  // namespace enrollment
