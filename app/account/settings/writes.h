// The settings commands' side of the store: the synced write (check, queue, push at once,
// answer the view), the local write path's check, and the settings view that all of them
// answer. The view shows for every key the pending write, else the device's own value,
// else the effective value; it takes the store's last refusal, so each refusal is shown
// by exactly one view.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/account/settings/store.h"
#include "base/json.h"
#include "core/settings/views.h"

namespace settings {

// The device's own values of the two local keys the view shows (none: no own value).
struct LocalValues {
  std::optional<bool> launch_at_login;  // the login item's registration state
  std::optional<bool> menu_bar_icon;    // the tray icon's visibility
};

using Changes = std::vector<std::pair<std::string, base::Json>>;

// The view of the store; the caller holds the settings lock. Takes the store's refusal.
SettingsView build_view(SettingsState& state, const std::optional<std::string>& host_language,
                        const LocalValues& local);

// Takes the settings lock, builds the view, releases the lock.
SettingsView read_view(Store& store, const std::optional<std::string>& host_language, const LocalValues& local);

// The synced write: every change passes check_synced_write against the stored document
// (else the first refusal's code and nothing is queued), is queued, `push` runs with the
// lock released, and the view of the store as it then is answers. `local` is read after
// the push.
std::expected<SettingsView, std::string> set_setting(Store& store, const Changes& changes,
                                                     const std::optional<std::string>& host_language,
                                                     const std::function<void()>& push,
                                                     const std::function<LocalValues()>& local);

// The local write check against a copy of the stored document: its code, or nothing when
// the write may go ahead.
std::optional<std::string> check_local_write(Store& store, const std::string& key, const base::Json& value);

}  // namespace settings
