// The tray icon "main" and its menu of ten rows with bilingual texts (English · German).
//
// Two rows are live: the status row follows the coverage of the last `get_status` answer
// and the device-sync error; the update row follows the updater's pending and installed
// versions and the install scope. Their item references are kept in `TrayRows`, set once
// when the tray is installed; a refresh before that does nothing. Every other row's text
// and enabled state are fixed for the life of the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/update_state/update_state.h"
#include "base/result.h"
#include "core/snapshot_model/records.h"
#include "platform/shell.h"

namespace tray {

using snapshot_model::Coverage;

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kTooltip = "Morvenet \u2014 Tarvik Desktop";
inline constexpr std::string_view kProtected = "\u2713  Protected \u00b7 Gesch\u00fctzt";
inline constexpr std::string_view kLimited = "!  Limited \u00b7 Eingeschr\u00e4nkt";
inline constexpr std::string_view kNotEnrolled = "\u25cb  Not enrolled \u00b7 Nicht registriert";
inline constexpr std::string_view kOpenTarvik = "Open Tarvik \u00b7 Tarvik \u00f6ffnen";
inline constexpr std::string_view kOpenConsole = "Open Console \u00b7 Console \u00f6ffnen";
inline constexpr std::string_view kAbout = "About Morvenet \u00b7 \u00dcber Morvenet";
inline constexpr std::string_view kSettings = "Settings\u2026 \u00b7 Einstellungen\u2026";
inline constexpr std::string_view kCheckUpdates = "Check for Updates\u2026 \u00b7 Nach Updates suchen\u2026";
inline constexpr std::string_view kQuit = "Quit \u00b7 Beenden";
inline constexpr int kIconSize = 32;

// The status text of a coverage value.
std::string_view status_text(Coverage coverage);
// The status row after a `get_status` answer: with a device-sync error the row reads
// limited, or not enrolled when the coverage is inactive.
std::string_view status_row_text(Coverage coverage, bool sync_has_error);

// The coverage at start: enforcement mode 3 inactive, 4 degraded, otherwise active when
// the heartbeat hour is less than 3 behind the current hour and both sensor flags are
// healthy, else degraded.
Coverage startup_coverage(std::uint8_t enforcement_mode, std::optional<std::int64_t> heartbeat_hour,
                          std::int64_t now_hour, bool sensors_healthy);

// "Update installed – relaunch now · …", "Update available – restart now · …", or
// "<product> <version> · up to date · aktuell".
std::string update_row_text(const std::optional<std::string>& available, const std::optional<std::string>& installed,
                            std::string_view product, std::string_view version);

struct UpdateRow {
  std::string text;
  bool enabled = false;
  bool operator==(const UpdateRow&) const = default;
};
// The update row from the pending and installed versions and the install scope: a
// machine-wide copy with a pending version reads the IT text, disabled; otherwise the
// row text, enabled exactly when one of the versions is present.
UpdateRow update_row(const std::optional<std::string>& pending, const std::optional<std::string>& installed,
                     update::InstallScope scope, std::string_view product, std::string_view version);

// What choosing a tray item does.
enum class MenuAction { none, show_main, open_console, install_update, open_settings, check_updates, quit };
MenuAction menu_action(std::string_view item_id);

// Pointer events of the tray icon; only the release of the left button acts.
enum class IconEvent { left_press, left_release, right_press, right_release, middle_release, double_click, enter,
                       move, leave };
bool icon_event_shows_main(IconEvent event);

// The references to the two live rows, set once.
class TrayRows {
 public:
  struct Pair {
    platform::shell::MenuItemRef status;
    platform::shell::MenuItemRef update;
  };
  // False (and nothing changed) when the rows were set already.
  bool set(Pair rows);
  std::optional<Pair> get() const;

 private:
  mutable std::mutex mu_;
  std::optional<Pair> rows_;
};

// One status refresh at a time: `try_begin` is true for the caller that may start one;
// the refresh calls `end` when it is done.
class StatusRefreshGate {
 public:
  bool try_begin() { return !pending_.exchange(true); }
  void end() { pending_.store(false); }

 private:
  std::atomic<bool> pending_{false};
};

// What the tray needs at install time.
struct TrayInputs {
  Coverage coverage = Coverage::inactive;  // startup_coverage
  platform::shell::AboutInfo about;
  std::string product = "Morvenet";
  std::string version;
  std::vector<std::uint8_t> icon_rgba;  // kIconSize x kIconSize RGBA
  std::function<void(std::string_view item_id)> on_menu;
  std::function<void()> on_left_click;  // the left button's release
};

// The ten rows in tray order: status, separator, open_tarvik, open_console, separator,
// update, about, settings, check_updates, quit.
platform::shell::Menu build_menu(const TrayInputs& in);

// Builds the menu, stores the live rows, then creates the tray icon; the shell's error
// ends it at once.
base::Status install_tray(platform::shell::Shell& shell, TrayRows& rows, TrayInputs in);

// Sets the status row's text; nothing before the tray is installed. Errors are dropped.
void refresh_status_row(platform::shell::Shell& shell, const TrayRows& rows, Coverage coverage, bool sync_has_error);
// Sets the update row's text, then its enabled state, from the state's versions.
void refresh_update_row(platform::shell::Shell& shell, const TrayRows& rows, const update::UpdateState& state,
                        update::InstallScope scope, std::string_view product, std::string_view version);

}  // namespace tray

namespace lib {

// Brings the window "main" back: unminimise, show, focus, each error dropped; nothing
// when there is no such window.
void show_main_window(platform::shell::Shell& shell);

}  // namespace lib
