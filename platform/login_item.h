// The login item: what starts the agent when the user signs in.
//
// On a Linux desktop (GNOME, KDE, Xfce) that is an XDG autostart entry,
//   <RoamingAppData>/autostart/ai.welvi.tarvik-desktop.desktop
// ($XDG_CONFIG_HOME/autostart, by default ~/.config/autostart), a Desktop Entry whose Exec
// names the running program. Beside it the login item keeps the Run value "Morvenet" (the
// program's path in double quotes) in the current user's hive of platform/registry.h,
// which the uninstall plan reads to find what belongs to an installation.
//
// The item is enabled when the entry is a regular file (not a link) whose Exec program is
// the running program, byte for byte, and which the desktop has not marked disabled
// ("Hidden=true" or "X-GNOME-Autostart-enabled=false", what the desktops' start-up
// settings write). Enabling writes the entry anew (atomically, owner-only), which clears
// such a mark; disabling removes the entry and the Run value.
//
// `set_enabled` and `is_enabled` never fail: they hand one warning text to `warn` and
// answer false. The inner operations report their errors.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::windows::login_item {

inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib::platform::linux::login_item";
inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRunValueName = "Morvenet";
inline constexpr std::string_view kEntryFileName = "ai.welvi.tarvik-desktop.desktop";
// The largest autostart entry that is read.
inline constexpr std::size_t kMaxEntryBytes = 64 * 1024;

// Where the login item lives and what it starts.
struct Place {
  std::filesystem::path autostart_dir;
  std::string program;
};

// The current user's autostart folder and the running program (/proc/self/exe).
platform::Result<Place> current_place();

// The Desktop Entry that starts `program`, its path quoted and escaped by the Desktop Entry
// rules. A path the format cannot carry (a control character, text that is not UTF-8, a
// relative path) fails with invalid input.
platform::Result<std::string> desktop_entry(std::string_view program);

// What an entry's text starts: the first argument of Exec in the [Desktop Entry] group,
// unescaped (none without one), and whether the desktop marked the entry disabled.
struct EntryState {
  std::optional<std::string> program;
  bool disabled = false;
};
EntryState read_entry(std::string_view text);

// Enabling writes the entry and then the Run value; disabling removes both (missing ones
// count as removed). The first error is the result.
platform::Status set_run_value(bool enable);
platform::Status set_run_value(const Place& place, bool enable);

// Whether the login item is enabled (see the top). A missing entry, a link or another kind
// of file in its place is "not enabled"; an entry that cannot be read is an error.
platform::Result<bool> read_state();
platform::Result<bool> read_state(const Place& place);

// Receives the text of a warning (the caller logs it under kLogTarget).
using Warn = std::function<void(std::string_view message)>;

// set_run_value; on error warns "login item: could not set the autostart value: <error>"
// and answers false.
bool set_enabled(bool enable, const Warn& warn = {});
// read_state; on error warns "login item: could not read the autostart value: <error>"
// and answers false.
bool is_enabled(const Warn& warn = {});

}  // namespace platform::windows::login_item
