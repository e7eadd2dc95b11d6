// The device's own settings: whether the agent starts at login (the login item of
// platform/login_item.h), whether its tray icon "main" is shown, and the log level. The
// organisation may lock `launch_at_login` and `menu_bar_icon`; the locks are enforced at
// start and then by the local settings thread every 60 s. The login item is also registered
// at every start and after enrollment, unless a lock says otherwise.
//
// On this platform the local settings store keeps nothing: a change is rendered with
// serialize_local_settings (core/settings/views.h) and goes no further. The shown values
// of the two local keys are read from the system itself: the login item's state and the
// tray icon's visibility (true when there is no tray).
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/account/settings/store.h"
#include "app/account/settings/writes.h"
#include "base/json.h"
#include "platform/shell.h"

namespace settings_native {

inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib::settings_native";
inline constexpr std::string_view kTrayId = "main";

// What the local settings act on.
struct Device {
  settings::Store* store = nullptr;             // the organisation's locks
  platform::shell::Shell* shell = nullptr;      // the tray icon "main"; none: no tray
  std::function<bool(bool enable)> set_login_item;  // true when the change was made
  std::function<bool()> login_item_enabled;
};

// The process's store, the login item of platform/login_item.h (its warnings logged under
// its own target) and the given shell.
Device device(platform::shell::Shell* shell);

// The device's own value of a key for the settings view: the login item's state for
// `launch_at_login`, the tray icon's visibility for `menu_bar_icon`, none for every other key.
std::optional<base::Json> local_value(const Device& device, std::string_view key);
settings::LocalValues local_values(const Device& device);

// Applies one local setting: "invalid_value" for a value that is not a boolean, "failed"
// when the login item could not be changed, "unknown_key" for a key that is not local.
std::expected<void, std::string> set_local_setting(const Device& device, std::string_view key,
                                                   const base::Json& value);

// Enforces the organisation's boolean locks of `launch_at_login` and `menu_bar_icon`.
void apply_locked_values(const Device& device);

// Makes sure the login item exists unless the organisation locks `launch_at_login`;
// `reason` is "at first start" or "after enrollment".
void register_login_item(const Device& device, std::string_view reason);

// "error", "warn", "info" or "debug" (exactly) becomes the agent's maximum log level and is
// answered; anything else fails with "invalid_value".
std::expected<std::string, std::string> set_log_level(std::string_view level);

// Once at start, right after the tray icon is built: the icon shown, the maximum log
// level Info, the login item registered, the locks enforced.
void apply_at_first_start(const Device& device);

}  // namespace settings_native
