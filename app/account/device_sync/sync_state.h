// The device sync state: for which device the agent last synced, the hash of the last
// accepted full snapshot, when the last complete and the last full sync happened, and what
// the last cycle ended with. One `SyncState` lives in memory for the whole process (the
// `get_sync_status` command reads it through `process_state()`), and on disk in
// "device-sync-state.json" in the state folder, written only by the sync thread.
//
// The loop that drives the cycles is in loop.h, one cycle in cycle.h, the answers of the
// control plane in answers.h and the request bodies in bodies.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/usage/collector.h"

namespace device_sync {

inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib::device_sync";
inline constexpr std::string_view kStateFileName = "device-sync-state.json";
inline constexpr std::string_view kUsageCheckpointName = "usage-checkpoint.json";
inline constexpr std::string_view kUnauthorizedError = "sync_unauthorized";

struct SyncState {
  std::optional<std::string> device_id;     // the session's device id the rest was recorded for
  std::optional<std::string> last_hash;     // snapshot_hash of the last accepted full body
  std::optional<std::int64_t> last_ok_at;   // Unix seconds: the last cycle that sent all its bodies
  std::optional<std::int64_t> last_full_at; // Unix seconds: the last accepted full body
  std::optional<std::string> last_error;    // none after a success
  bool operator==(const SyncState&) const = default;
};

// The result of one cycle.
struct CycleOutcome {
  enum class Kind : std::uint8_t { skipped, synced, unauthorized, failed, refused };
  Kind kind = Kind::skipped;
  std::string refusal;  // the reason of a refused cycle ("consent_required", "http_404", ...)

  static CycleOutcome skipped() { return {Kind::skipped, {}}; }
  static CycleOutcome synced() { return {Kind::synced, {}}; }
  static CycleOutcome unauthorized() { return {Kind::unauthorized, {}}; }
  static CycleOutcome failed() { return {Kind::failed, {}}; }
  static CycleOutcome refused(std::string reason) { return {Kind::refused, std::move(reason)}; }
  bool operator==(const CycleOutcome&) const = default;
};

// The file's form: one compact object, keys device_id, last_hash, last_ok_at, last_full_at,
// last_error in this order, every key written, absent values as null.
std::string serialize_state(const SyncState& state);
// Every key optional, unknown keys skipped; a duplicate key, a value of another type or
// anything but white space after the object gives none.
std::optional<SyncState> parse_state(std::string_view text);

// Reads the state file; any failure gives the empty state.
SyncState load_state(const std::filesystem::path& path);
// Writes the state file atomically (owner-only); a write error is dropped.
void save_state(const std::filesystem::path& path, const SyncState& state);

// The process-wide state behind its mutex. Never held across a network request.
class SyncStateCell {
 public:
  SyncState get() const {
    std::lock_guard lock(mu_);
    return state_;
  }
  void set(SyncState state) {
    std::lock_guard lock(mu_);
    state_ = std::move(state);
  }
  // Runs f(SyncState&) under the mutex and answers what it answers.
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mu_);
    return f(state_);
  }

 private:
  mutable std::mutex mu_;
  SyncState state_;
};

// The process's state (empty until the sync thread loads the file).
SyncStateCell& process_state();

// Under the mutex: sets last_error to "sync_unauthorized" and saves the file, unless it
// already is exactly that (then nothing changes and nothing is written).
void record_unauthorized(SyncStateCell& cell, const std::filesystem::path& path);

// The reset: drops the thread's usage collector, deletes "usage-checkpoint.json" in the
// state folder (errors ignored), and under the mutex clears last_hash, last_full_at and
// last_error (device_id and last_ok_at stay) and saves the file.
void reset_state(SyncStateCell& cell, const std::filesystem::path& state_dir, const std::filesystem::path& path,
                 std::optional<usage_collector::UsageCollector>& collector);

// Makes the state follow the session's device id: equal ids (or both none) change
// nothing; otherwise device_id becomes the session's and everything else is cleared.
void adopt_device_id(SyncState& state, const std::optional<std::string>& session_device_id);

}  // namespace device_sync
