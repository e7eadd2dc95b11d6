// The sealed snapshot of the producer's persisted state.
#pragma once

#include <string>
#include <variant>

#include "base/result.h"
#include "core/rdl/producer/producer.h"
#include "core/rdl/queue_cipher.h"

namespace rdl::producer {

// Why a snapshot was refused.
struct SnapshotError {
  enum class Kind : std::uint8_t { sealed, unreadable };
  Kind kind;
  std::string message;  // the reader's message for `unreadable`
};

// The snapshot text of the producer, sealed.
Bytes seal_snapshot(const Producer& p, const QueueCipher& cipher);

// The snapshot's plaintext, unsealed (what seal_snapshot seals).
std::string snapshot_text(const Producer& p);

// Opens and reads a sealed snapshot.
std::expected<Snapshot, SnapshotError> open_snapshot(std::span<const std::uint8_t> sealed, const QueueCipher& cipher);

// open_snapshot, then a producer over the state.
std::expected<Producer, SnapshotError> from_snapshot(std::span<const std::uint8_t> sealed, const QueueCipher& cipher,
                                                     Bounds bounds, Identity identity,
                                                     const ids::RandomFill& random = ids::system_random);

}  // namespace rdl::producer
