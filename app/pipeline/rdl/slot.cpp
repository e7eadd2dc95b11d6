#include "app/pipeline/rdl/slot.h"

#include <openssl/crypto.h>

namespace rdl {
namespace {

std::mutex& producer_mutex() {
  static std::mutex m;
  return m;
}

// Whether this thread holds the producer mutex through a SlotLock.
thread_local bool t_holds_mutex = false;

ProducerSlot& the_slot() {
  static ProducerSlot* slot = [] {
    auto* s = new ProducerSlot();  // lives as long as the process
    s->services = default_services();
    return s;
  }();
  return *slot;
}

}  // namespace

namespace slot_detail {
std::atomic<bool>& producer_open_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}
std::atomic<bool>& policy_applied_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}
std::atomic<bool>& producer_opening_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}
}  // namespace slot_detail

void ProducerSlot::set_key(const QueueKey& key) {
  forget_key();
  queue_key = key;
}

void ProducerSlot::forget_key() {
  if (queue_key) OPENSSL_cleanse(queue_key->data(), queue_key->size());
  queue_key.reset();
}

SlotLock::SlotLock(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {
  if (lock_.owns_lock()) t_holds_mutex = true;
}
SlotLock::~SlotLock() {
  if (lock_.owns_lock()) t_holds_mutex = false;
}
SlotLock::SlotLock(SlotLock&& o) noexcept = default;
SlotLock& SlotLock::operator=(SlotLock&& o) noexcept {
  if (this != &o) {
    if (lock_.owns_lock()) t_holds_mutex = false;
    lock_ = std::move(o.lock_);
    if (lock_.owns_lock()) t_holds_mutex = true;
  }
  return *this;
}
ProducerSlot& SlotLock::slot() const { return the_slot(); }
producer::Producer* SlotLock::producer() const {
  auto& p = the_slot().producer;
  return p ? &*p : nullptr;
}

SlotLock lock_slot() {
  // The slot is created before the first lock, so its construction never runs under it.
  (void)the_slot();
  if (t_holds_mutex) return SlotLock(std::unique_lock<std::mutex>());
  return SlotLock(std::unique_lock<std::mutex>(producer_mutex()));
}

std::optional<SlotLock> try_lock_slot() {
  (void)the_slot();
  if (t_holds_mutex) return SlotLock(std::unique_lock<std::mutex>());
  std::unique_lock<std::mutex> lock(producer_mutex(), std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return SlotLock(std::move(lock));
}

bool producer_open() { return slot_detail::producer_open_flag().load(std::memory_order_acquire); }
bool policy_applied() { return slot_detail::policy_applied_flag().load(std::memory_order_acquire); }

void close_producer(ProducerSlot& slot) {
  slot.producer.reset();
  slot_detail::producer_open_flag().store(false, std::memory_order_release);
  slot.forget_key();
  if (slot.flush) slot.flush->on_producer_closed();
  slot.snapshot_change_count = 0;
  slot.snapshot_time_ms = 0;
  slot.journal_bytes = 0;
  slot.opened_snapshot_tag.reset();
  slot.held_files.clear();
  slot.generation += 1;
}

}  // namespace rdl
