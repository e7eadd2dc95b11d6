// The queue cipher: every sealed piece of the event queue on disk (the snapshot file and
// each journal payload) is ChaCha20-Poly1305 (RFC 8439) under the 32-byte queue key:
//
//   nonce (12 random bytes, new for every seal) | ciphertext (n bytes) | tag (16 bytes)
//
// The associated data of every seal and open is the fixed 27-byte label kQueueLabel; it
// is never stored. A sealed text of n plaintext bytes is n + 28 bytes long. Open accepts
// only the label: bytes sealed with other associated data (also with none) do not open.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/rdl/ids.h"

namespace rdl {

using QueueKey = std::array<std::uint8_t, 32>;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view kQueueLabel = "tarvik-desktop/rdl-queue/v1";
static_assert(kQueueLabel.size() == 27);
inline constexpr std::size_t kQueueNonceSize = 12;
inline constexpr std::size_t kQueueTagSize = 16;
inline constexpr std::size_t kQueueSealOverhead = kQueueNonceSize + kQueueTagSize;

// Seals with a nonce drawn from the system random source. Cannot fail.
Bytes queue_cipher_seal(const QueueKey& key, std::span<const std::uint8_t> plaintext);
Bytes queue_cipher_seal(const QueueKey& key, std::string_view plaintext);
// Seals with a nonce drawn from `random` (tests inject one).
Bytes queue_cipher_seal(const QueueKey& key, std::span<const std::uint8_t> plaintext, const ids::RandomFill& random);

// The plaintext, or nothing when the bytes are too short, were not sealed under this key
// with the label, or were changed.
std::optional<Bytes> queue_cipher_open(const QueueKey& key, std::span<const std::uint8_t> sealed);

// The cipher as the queue files receive it: the two operations with their key.
class QueueCipher {
 public:
  explicit QueueCipher(const QueueKey& key) : key_(key) {}
  ~QueueCipher();
  QueueCipher(const QueueCipher&) = default;
  QueueCipher& operator=(const QueueCipher&) = default;

  Bytes seal(std::span<const std::uint8_t> plaintext) const { return queue_cipher_seal(key_, plaintext); }
  Bytes seal(std::string_view plaintext) const { return queue_cipher_seal(key_, plaintext); }
  std::optional<Bytes> open(std::span<const std::uint8_t> sealed) const { return queue_cipher_open(key_, sealed); }

 private:
  QueueKey key_;
};

namespace queue_cipher_detail {
// The AEAD primitive: nonce | ciphertext | tag for the given nonce and associated data.
Bytes seal_raw(const QueueKey& key, const std::array<std::uint8_t, kQueueNonceSize>& nonce,
               std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext);
// Opens nonce | ciphertext | tag with the given associated data.
std::optional<Bytes> open_raw(const QueueKey& key, std::span<const std::uint8_t> aad,
                              std::span<const std::uint8_t> sealed);
}  // namespace queue_cipher_detail

}  // namespace rdl
