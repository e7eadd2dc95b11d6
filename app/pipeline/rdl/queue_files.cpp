#include "app/pipeline/rdl/queue_files.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "app/pipeline/rdl/context.h"
#include "app/pipeline/rdl/emit.h"
#include "app/pipeline/rdl/replayed_files.h"
#include "core/logging/logging.h"
#include "core/rdl/producer/health.h"
#include "core/rdl/producer/journal.h"
#include "core/rdl/producer/snapshot.h"
#include "platform/atomic_write.h"
#include "platform/files.h"

namespace rdl {
namespace {

namespace fs = std::filesystem;

// Larger files are not read whole: no queue this agent writes comes near it.
constexpr std::size_t kMaxQueueFileBytes = 256u * 1024 * 1024;

// Zeroes a text before it is released.
struct WipedText {
  std::string text;
  ~WipedText() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string key_hex(const QueueKey& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : key) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

enum class ReadState { absent, too_big, read };

// Reads a whole queue file; not following a symbolic link in its last step.
ReadState read_file(const fs::path& path, Bytes& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return ReadState::absent;
  platform::UniqueFd owned(fd);
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.clear();
      return ReadState::absent;
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > kMaxQueueFileBytes) {
      out.clear();
      return ReadState::too_big;
    }
    out.insert(out.end(), buf, buf + n);
  }
  return ReadState::read;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

void rename_quietly(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::symlink_status(from, ec).type() == fs::file_type::not_found) return;
  fs::rename(from, to, ec);
}

std::atomic<bool>& org_missing_logged() {
  static std::atomic<bool> flag{false};
  return flag;
}

// A failed queue-file write: logged at Warn once per kind of failure, counted as an
// anomaly of the next heartbeat.
void note_write_failure(ProducerSlot& slot, std::string_view what, const std::string& error) {
  std::string kind = std::string(what) + ": " + error;
  if (slot.logged_write_failures.size() < 32 && slot.logged_write_failures.insert(kind).second) {
    logging::warn(kLogTarget, "rdl: queue " + std::string(what) + " write failed (" + error +
                                  "); the events stay queued and the write is tried again");
  }
  if (slot.producer) {
    producer::count_anomaly(*slot.producer,
                            what == "journal" ? "queue_journal_write_failed" : "queue_snapshot_write_failed", 1);
  }
}

platform::Status append_bytes(const fs::path& folder, const fs::path& journal, const Bytes& bytes) {
  if (auto st = owner_only_fs::ensure_owner_only_folder(folder, folder); !st) return st;
  auto fd = owner_only_fs::open_file_below_root(folder, journal, owner_only_fs::Access::append);
  if (!fd && fd.error().is_not_found()) {
    auto created = owner_only_fs::create_file_below_root(folder, journal);
    if (!created) {
      if (!created.error().is_already_exists()) return std::unexpected(created.error());
      fd = owner_only_fs::open_file_below_root(folder, journal, owner_only_fs::Access::append);
    } else {
      // The new file is open for reading and writing at offset 0.
      fd = std::move(created);
    }
  }
  if (!fd) return std::unexpected(fd.error());
  if (::lseek(fd->get(), 0, SEEK_END) < 0) return platform::last_os_error();
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd->get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::last_os_error();
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd->get()) != 0) return platform::last_os_error();
  return {};
}

}  // namespace

fs::path journal_path_for(const fs::path& queue_path) {
  fs::path p = queue_path;
  return p.replace_extension("journal");
}
fs::path corrupt_path_for(const fs::path& queue_path) {
  fs::path p = queue_path;
  return p.replace_extension("corrupt");
}
fs::path corrupt_journal_path_for(const fs::path& queue_path) {
  fs::path p = queue_path;
  return p.replace_extension("journal.corrupt");
}

std::optional<QueueKey> decode_queue_key_hex(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  QueueKey key{};
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = hex_value(text[2 * i]);
    int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      OPENSSL_cleanse(key.data(), key.size());
      return std::nullopt;
    }
    key[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return key;
}

producer::Producer quarantine_queue_files(ProducerSlot& slot, const producer::Identity& identity,
                                          std::string_view reason, bool keep_journal,
                                          std::span<const std::uint8_t> journal, const QueueKey& key,
                                          std::int64_t now) {
  if (slot.queue_path) {
    rename_quietly(*slot.queue_path, corrupt_path_for(*slot.queue_path));
    if (!keep_journal) rename_quietly(journal_path_for(*slot.queue_path), corrupt_journal_path_for(*slot.queue_path));
  }
  logging::warn(kLogTarget, "rdl: queue snapshot lost (" + std::string(reason) + "); starting a new queue");
  producer::Producer p = producer::new_with_error(identity, producer::Bounds{}, reason, now, slot.services.random);
  if (keep_journal) producer::replay_journal(p, journal, QueueCipher(key));
  return p;
}

namespace {

struct OpeningFlag {
  OpeningFlag() { slot_detail::producer_opening_flag().store(true, std::memory_order_release); }
  ~OpeningFlag() { slot_detail::producer_opening_flag().store(false, std::memory_order_release); }
};

}  // namespace

void open_producer(ProducerSlot& slot, bool ingest) {
  if (!ingest || slot.producer) return;
  OpeningFlag opening;
  const PipelineServices& sv = slot.services;
  std::optional<fs::path> folder = sv.state_dir ? sv.state_dir() : std::nullopt;
  std::optional<fs::path> queue_path;
  if (folder) queue_path = *folder / kQueueFileName;
  std::int64_t now = wall_now_ms();

  std::optional<std::string> device_id = sv.device_id ? sv.device_id() : std::nullopt;
  if (!device_id) return;
  std::optional<std::string> org_id = sv.org_id ? sv.org_id() : std::nullopt;
  if (!org_id) {
    if (!org_missing_logged().exchange(true))
      logging::info(kLogTarget, "rdl: the server sent no org_id (desktop-enrollment < 1.13); the producer stays closed");
    return;
  }
  producer::Identity identity{std::move(*org_id), std::move(*device_id), std::string(producer::kCollectorVersion)};

  producer::Producer p;
  std::optional<QueueKey> key;
  std::optional<std::string> opened_tag;
  if (queue_path) {
    Bytes snapshot, journal;
    ReadState snap_state = read_file(*queue_path, snapshot);
    (void)read_file(journal_path_for(*queue_path), journal);

    if (!sv.secret_store) {
      logging::warn(kLogTarget, "rdl: Keychain read failed (OSStatus -4)");
      return;
    }
    bool fresh_key = false;
    auto stored = sv.secret_store->get(kQueueKeyEntry);
    if (!stored) {
      logging::warn(kLogTarget, "rdl: Keychain read failed (OSStatus -4)");
      return;
    }
    if (!stored->has_value()) {
      QueueKey made{};
      sv.random(made);
      WipedText hex{key_hex(made)};
      if (!sv.secret_store->put(kQueueKeyEntry, hex.text)) {
        OPENSSL_cleanse(made.data(), made.size());
        return;
      }
      key = made;
      OPENSSL_cleanse(made.data(), made.size());
      fresh_key = true;
    } else {
      WipedText hex{std::move(**stored)};
      key = decode_queue_key_hex(hex.text);
      if (!key) {
        logging::warn(kLogTarget, "rdl: queue key in the Keychain is unusable; leaving it alone");
        return;
      }
    }
    slot.queue_path = queue_path;
    bool snapshot_present = snap_state != ReadState::absent;
    QueueCipher cipher(*key);
    if (fresh_key && snapshot_present) {
      p = quarantine_queue_files(slot, identity, "key_lost", false, journal, *key, now);
    } else if (fresh_key) {
      rename_quietly(journal_path_for(*queue_path), corrupt_path_for(*queue_path));
      p = producer::new_producer(identity, producer::Snapshot{}, producer::Bounds{}, sv.random);
    } else if (snapshot_present) {
      auto opened = producer::from_snapshot(snapshot, cipher, producer::Bounds{}, identity, sv.random);
      if (!opened) {
        p = quarantine_queue_files(slot, identity, "snapshot_unreadable", true, journal, *key, now);
      } else {
        p = std::move(*opened);
        producer::replay_journal(p, journal, cipher);
        opened_tag = seal_tag(snapshot);
      }
    } else {
      p = producer::new_producer(identity, producer::Snapshot{}, producer::Bounds{}, sv.random);
      producer::replay_journal(p, journal, cipher);
    }
  } else {
    // No state folder: the queue lives in memory only and needs no key.
    p = producer::new_producer(identity, producer::Snapshot{}, producer::Bounds{}, sv.random);
  }

  p.clock_offset_ms = slot.clock_offset_ms;
  producer::set_redaction_policy(p, current_redaction_policy());
  producer::set_account_classifier(p, account_context_snapshot());
  p.path_salt.org_key = path_salt::org_key();
  if (folder && sv.account_salt) {
    if (auto salt = sv.account_salt(*folder)) producer::set_salt(p, std::move(*salt));
  }

  slot.producer = std::move(p);
  slot_detail::producer_open_flag().store(true, std::memory_order_release);
  if (key) {
    slot.set_key(*key);
    OPENSSL_cleanse(key->data(), key->size());
  } else {
    slot.forget_key();
  }
  slot.queue_path = queue_path;
  slot.snapshot_change_count = 0;
  slot.snapshot_time_ms = 0;
  slot.journal_bytes = 0;
  slot.opened_snapshot_tag = std::move(opened_tag);
  slot.held_files.clear();
}

void append_journal(ProducerSlot& slot) {
  if (!slot.queue_path || !slot.producer || !slot.queue_key) return;
  std::vector<producer::QueuedEvent> pending;
  pending.swap(slot.producer->journal_pending);
  if (pending.empty()) return;
  QueueCipher cipher(*slot.queue_key);
  Bytes bytes;
  for (const auto& e : pending) {
    Bytes record = producer::seal_journal_record(e, cipher);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  fs::path folder = slot.queue_path->parent_path();
  auto st = append_bytes(folder, journal_path_for(*slot.queue_path), bytes);
  if (!st) {
    note_write_failure(slot, "journal", st.error().message);
    return;
  }
  slot.journal_bytes += bytes.size();
}

namespace queue_files_detail {

SnapshotWrite write_snapshot_keeping_held(ProducerSlot& slot, std::int64_t now, bool force) {
  if (!slot.queue_path || !slot.queue_key || !slot.producer) return SnapshotWrite::unavailable;
  producer::Producer& p = *slot.producer;
  if (p.change_count == slot.snapshot_change_count) return SnapshotWrite::unchanged;
  bool due = force || slot.journal_bytes >= kJournalSnapshotBytes;
  if (!due) {
    std::int64_t since = 0;
    if (__builtin_sub_overflow(now, slot.snapshot_time_ms, &since)) since = now > 0 ? INT64_MAX : INT64_MIN;
    auto interval = static_cast<std::int64_t>(p.queued_bytes / 100);
    due = since >= interval;
  }
  if (!due) return SnapshotWrite::not_due;
  Bytes sealed = producer::seal_snapshot(p, QueueCipher(*slot.queue_key));
  // Files whose events only memory holds carry this snapshot's tag from before it can be
  // on disk: a kill after the write leaves them named after the snapshot that holds them.
  if (!slot.held_files.empty()) replayed_files_detail::mark_held(slot, seal_tag(sealed));
  auto st = atomic_json::write_file_atomically(
      *slot.queue_path, std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()));
  if (!st) {
    note_write_failure(slot, "snapshot", st.error().message);
    return SnapshotWrite::failed;
  }
  // The writer synced the folder after its rename, so the journal may go now.
  remove_quietly(journal_path_for(*slot.queue_path));
  slot.snapshot_change_count = p.change_count;
  slot.snapshot_time_ms = now;
  slot.journal_bytes = 0;
  return SnapshotWrite::written;
}

}  // namespace queue_files_detail

SnapshotWrite maybe_write_snapshot(ProducerSlot& slot, std::int64_t now, bool force) {
  const SnapshotWrite r = queue_files_detail::write_snapshot_keeping_held(slot, now, force);
  if (r == SnapshotWrite::written) replayed_files_detail::remove_held(slot);
  return r;
}

void write_snapshot_now() {
  std::int64_t now = wall_now_ms();
  auto lock = lock_slot();
  maybe_write_snapshot(lock.slot(), now, true);
}

bool reset_queue() {
  slot_detail::policy_applied_flag().store(false, std::memory_order_release);
  std::optional<fs::path> folder;
  std::shared_ptr<secrets::SecretStore> store;
  {
    auto lock = lock_slot();
    // Files replayed into the queue go with it.
    replayed_files_detail::discard_held(lock.slot());
    close_producer(lock.slot());
    folder = lock->services.state_dir ? lock->services.state_dir() : std::nullopt;
    store = lock->services.secret_store;
  }
  emit_detail::clear_side_buffer();
  if (folder) {
    fs::path queue = *folder / kQueueFileName;
    remove_quietly(journal_path_for(queue));
    remove_quietly(queue);
  }
  if (!store) return false;
  // The store logs its own failures.
  return store->remove(kQueueKeyEntry).has_value();
}

}  // namespace rdl
