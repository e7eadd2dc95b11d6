// The process-wide settings store: the control plane's current settings block, the time of
// the last sync, the last refused write and the writes not yet confirmed, all behind one
// mutex (the settings lock). Nothing is kept on disk: the store starts empty with every
// start of the agent.
//
// The model (key table, effective values, reconciliation) is core/settings/model.h; the
// PATCH that sends the pending writes is client.h; the synced write and the settings view
// are writes.h; the device's own settings are native.h.
//
// Lock order: the push mutex (client.h), then the settings lock. The settings lock is never
// held across a network exchange.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "base/json.h"
#include "core/settings/model.h"

namespace settings {

struct SettingsState {
  std::optional<std::int64_t> last_sync;  // Unix seconds
  std::optional<SettingsBlock> document;
  std::optional<Refusal> refused;  // handed out once, by the next settings view
  Pending pending;
};

class Store {
 public:
  explicit Store(const base::Clock& clock = base::system_clock()) : clock_(&clock) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The settings lock and what it guards.
  std::mutex& mutex() { return mu_; }
  SettingsState& state() { return state_; }  // the caller holds mutex()
  // Keeps two pushes one after the other; taken before the settings lock.
  std::mutex& push_mutex() { return push_mu_; }
  const base::Clock& clock() const { return *clock_; }
  // Whole Unix seconds of the clock, 0 before 1970.
  std::int64_t now_secs() const;

  // The settings member of a refresh or status answer (none when it has none). A block
  // whose etag equals the stored one only moves last_sync; another one settles the pending
  // writes it answers and replaces the document. What is not a block changes nothing.
  void store_server_settings(const std::optional<base::Json>& member);
  // Replaces the document with a block the settings PATCH answered (no etag comparison).
  // The caller holds the lock.
  void apply_block_locked(SettingsBlock block);
  // The organisation's lock of a key when it is a boolean.
  std::optional<bool> locked_bool(std::string_view key);
  // A boolean lock of auto_update, else its pending write, else its effective value, else true.
  bool auto_update_effective();
  std::optional<SettingsBlock> current_document();
  bool has_pending();

 private:
  const base::Clock* clock_;
  std::mutex mu_;
  std::mutex push_mu_;
  SettingsState state_;
};

// The process's store, or the one a test installed (none: back to the process's own).
Store& process();
void install_process(Store* store);

// The operations of the process's store.
void store_server_settings(const std::optional<base::Json>& member);
std::optional<bool> locked_bool(std::string_view key);
bool auto_update_effective();
std::optional<SettingsBlock> current_document();

}  // namespace settings
