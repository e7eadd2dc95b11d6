#include "core/rdl/producer/snapshot.h"

#include <string_view>

namespace rdl::producer {

std::string snapshot_text(const Producer& p) { return write_snapshot_text(p); }

Bytes seal_snapshot(const Producer& p, const QueueCipher& cipher) {
  std::string text = write_snapshot_text(p);
  Bytes sealed = cipher.seal(std::string_view(text));
  return sealed;
}

std::expected<Snapshot, SnapshotError> open_snapshot(std::span<const std::uint8_t> sealed, const QueueCipher& cipher) {
  auto plain = cipher.open(sealed);
  if (!plain) return std::unexpected(SnapshotError{SnapshotError::Kind::sealed, {}});
  std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
  auto snap = read_snapshot(text);
  if (!snap) return std::unexpected(SnapshotError{SnapshotError::Kind::unreadable, snap.error().message});
  return std::move(*snap);
}

std::expected<Producer, SnapshotError> from_snapshot(std::span<const std::uint8_t> sealed, const QueueCipher& cipher,
                                                     Bounds bounds, Identity identity, const ids::RandomFill& random) {
  auto snap = open_snapshot(sealed, cipher);
  if (!snap) return std::unexpected(snap.error());
  return new_producer(std::move(identity), std::move(*snap), bounds, random);
}

}  // namespace rdl::producer
