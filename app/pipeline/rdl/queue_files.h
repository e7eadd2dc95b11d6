// The queue's files in the state folder and the key that seals them:
//   rdl-queue.bin      the sealed snapshot, replaced atomically
//   rdl-queue.journal  sealed records of journal-class events admitted since the snapshot
//   rdl-queue.corrupt  a snapshot (or a journal without its snapshot) that could not be used
//   rdl-queue.journal.corrupt  the journal set aside together with its snapshot
// The queue key (32 random bytes) lives in the secret store under kQueueKeyEntry as 64
// lower-case hexadecimal characters. Every operation runs under the producer mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "app/pipeline/rdl/slot.h"
#include "core/rdl/queue_cipher.h"

namespace rdl {

inline constexpr std::string_view kQueueKeyEntry = "ai.welvi.tarvik-desktop.rdl-queue-key";
inline constexpr std::string_view kQueueFileName = "rdl-queue.bin";
inline constexpr std::uint64_t kJournalSnapshotBytes = 4'194'304;

// 64 characters, each pair a base-16 number (either letter case).
std::optional<QueueKey> decode_queue_key_hex(std::string_view text);

// Opens the producer from the queue files when `ingest` is on and none is open.
void open_producer(ProducerSlot& slot, bool ingest);

// Sets the unreadable files aside and returns a new producer holding one
// `system.collector.error` with `reason`; the journal is replayed into it when kept.
producer::Producer quarantine_queue_files(ProducerSlot& slot, const producer::Identity& identity,
                                          std::string_view reason, bool keep_journal,
                                          std::span<const std::uint8_t> journal, const QueueKey& key,
                                          std::int64_t now);

// Appends the producer's journal_pending to the journal (one write, flushed to disk).
void append_journal(ProducerSlot& slot);

enum class SnapshotWrite {
  written,
  unchanged,    // nothing changed since the last snapshot (also when forced)
  not_due,
  unavailable,  // no producer, queue path or key
  failed,
};

// Rewrites the snapshot when it is due (or forced) and the state changed since the last.
// Held files (replayed_files.h) are renamed to the new snapshot's tag before it is
// written and removed once it is.
SnapshotWrite maybe_write_snapshot(ProducerSlot& slot, std::int64_t now, bool force);

// At exit: takes the producer mutex and forces a snapshot.
void write_snapshot_now();

// Sign-out: closes the producer, empties the side buffer, deletes the journal and the
// snapshot and the key entry; returns whether the key entry was deleted.
bool reset_queue();

namespace queue_files_detail {
// maybe_write_snapshot, leaving the held files (renamed) for the caller to remove.
SnapshotWrite write_snapshot_keeping_held(ProducerSlot& slot, std::int64_t now, bool force);
}  // namespace queue_files_detail

// The companion files of a queue path.
std::filesystem::path journal_path_for(const std::filesystem::path& queue_path);
std::filesystem::path corrupt_path_for(const std::filesystem::path& queue_path);
std::filesystem::path corrupt_journal_path_for(const std::filesystem::path& queue_path);

}  // namespace rdl
