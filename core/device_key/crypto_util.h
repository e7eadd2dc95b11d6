// Small cryptographic and encoding helpers of the credentials code (OpenSSL 3 underneath):
// SHA-256, the system random source, ChaCha20-Poly1305, Base64 in its standard and its
// URL-safe unpadded form, lower-case hexadecimal, and a buffer that is cleared when it is
// released.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace crypto_util {

using Bytes = std::vector<std::uint8_t>;

// Overwrites the bytes with zeros in a way the compiler keeps.
void cleanse(void* data, std::size_t size);
void cleanse(std::string& text);
void cleanse(Bytes& bytes);

// Bytes that are overwritten with zeros when released.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(Bytes bytes) : bytes_(std::move(bytes)) {}
  explicit SecretBytes(std::size_t size) : bytes_(size, 0) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      cleanse(bytes_);
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }
  ~SecretBytes() { cleanse(bytes_); }
  Bytes& bytes() { return bytes_; }
  const Bytes& bytes() const { return bytes_; }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }

 private:
  Bytes bytes_;
};

// Fills the span from a random source; false when the source failed.
using RandomSource = std::function<bool(std::span<std::uint8_t>)>;

// The operating system's random source (RAND_bytes).
bool system_random(std::span<std::uint8_t> out);
const RandomSource& system_random_source();

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 32> sha256(std::string_view data);

// Standard Base64 (A-Z a-z 0-9 + /, padded with =).
std::string base64_encode(std::span<const std::uint8_t> data);
// Decodes only the canonical form: the length a multiple of 4, padding only at the end,
// unused bits zero. None otherwise.
std::optional<Bytes> base64_decode_canonical(std::string_view text);

// Unpadded base64url (RFC 4648 section 5).
std::string base64url_encode(std::span<const std::uint8_t> data);
// Decodes unpadded base64url; none for any other character or an impossible length.
std::optional<Bytes> base64url_decode(std::string_view text);

// Two lower-case hexadecimal characters per byte.
std::string hex_lower(std::span<const std::uint8_t> data);
// Decodes hexadecimal text of either case; none for an odd length or another character.
std::optional<Bytes> hex_decode(std::string_view text);

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline constexpr std::size_t kAeadKeySize = 32;
inline constexpr std::size_t kAeadNonceSize = 12;
inline constexpr std::size_t kAeadTagSize = 16;

// ChaCha20-Poly1305 (RFC 8439): ciphertext followed by the 16-byte tag; none on a failure
// of the library.
std::optional<Bytes> aead_seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                               std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext);
// Opens ciphertext followed by its tag; none when the tag does not match.
std::optional<Bytes> aead_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                               std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed);

}  // namespace crypto_util
