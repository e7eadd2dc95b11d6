// The one producer of the process, inside its slot behind the producer mutex.
//
// Lock order: the producer mutex is the root of the pipeline's locks. A thread holding it
// may take, briefly and one at a time, the leaf locks (flags, side buffer and inside it the
// early drops, redaction policy, domain list, account switch, organisation path salt); no
// thread takes the producer mutex while holding a leaf lock. Emit only tries it.
//
// A thread that holds the producer mutex and locks the slot again (the spool replay emits
// its events while it holds the mutex) gets a lock that does not own the mutex: the
// outer lock keeps it until it ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/pipeline/rdl/services.h"
#include "core/rdl/producer/producer.h"
#include "core/rdl/queue_cipher.h"

namespace rdl {

// State another module keeps in the slot under the producer mutex (the sender's flush
// state); told when the producer closes so it can return to its initial values.
class SlotAttachment {
 public:
  virtual ~SlotAttachment() = default;
  virtual void on_producer_closed() = 0;
};

// A file whose lines the producer took in as events that only memory holds yet; it goes
// once a written snapshot holds them (replayed_files.h).
struct HeldFile {
  std::filesystem::path folder;
  std::string name;  // its current name in `folder`
  std::uint64_t serial = 0;
};

struct ProducerSlot {
  ProducerSlot() = default;
  ProducerSlot(const ProducerSlot&) = delete;
  ProducerSlot& operator=(const ProducerSlot&) = delete;
  ~ProducerSlot() { forget_key(); }

  // The sender's flush state (batch size, back-off, refusal memory); the sender installs it.
  std::unique_ptr<SlotAttachment> flush;
  // (wall-clock ms, monotonic ms) kept by the sender to detect clock jumps.
  std::optional<std::pair<std::int64_t, std::int64_t>> send_clock_anchor;
  std::optional<producer::Producer> producer;
  // <state folder>/rdl-queue.bin; absent when the state folder is unknown.
  std::optional<std::filesystem::path> queue_path;
  std::uint64_t snapshot_change_count = 0;
  std::int64_t snapshot_time_ms = 0;
  std::uint64_t journal_bytes = 0;
  std::int64_t clock_offset_ms = 0;
  // Grows by one each time the producer is closed.
  std::uint64_t generation = 0;
  // The queue cipher's key; overwritten with zeros before it is dropped or replaced.
  std::optional<QueueKey> queue_key;

  // The neighbours (see services.h).
  PipelineServices services;
  // The seal tag (replayed_files.h) of the snapshot the producer was opened from.
  std::optional<std::string> opened_snapshot_tag;
  // Replayed files waiting for a written snapshot; renamed to the tag of each snapshot
  // before it is written and removed after.
  std::vector<HeldFile> held_files;
  std::uint64_t held_serial = 0;

  // Kinds of queue-file write failures already logged.
  std::set<std::string, std::less<>> logged_write_failures;

  void set_key(const QueueKey& key);
  void forget_key();
};

// The locked slot. Holding one means holding the producer mutex.
class SlotLock {
 public:
  explicit SlotLock(std::unique_lock<std::mutex> lock);
  ~SlotLock();
  SlotLock(SlotLock&&) noexcept;
  SlotLock& operator=(SlotLock&&) noexcept;
  ProducerSlot& slot() const;
  ProducerSlot* operator->() const { return &slot(); }
  // The open producer, or nullptr.
  producer::Producer* producer() const;

 private:
  std::unique_lock<std::mutex> lock_;
};

// Waits for the producer mutex.
SlotLock lock_slot();
// Takes the producer mutex only when it is free.
std::optional<SlotLock> try_lock_slot();

// Set while a producer is installed; read without a lock.
bool producer_open();
// Set after each policy answer's flags were applied; cleared by reset_queue.
bool policy_applied();

// Closes the producer: dropped without a snapshot, key zeroed and forgotten, the sender's
// flush state reset, snapshot and journal counters cleared, generation raised. Held files
// are let go (not removed): the events they gave left with the producer, so their next
// replay takes them in again.
void close_producer(ProducerSlot& slot);

namespace slot_detail {
std::atomic<bool>& producer_open_flag();
std::atomic<bool>& policy_applied_flag();
// Set while an open of the producer runs.
std::atomic<bool>& producer_opening_flag();
}  // namespace slot_detail

}  // namespace rdl
