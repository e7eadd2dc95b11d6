// The tray as it appears from the agent's first moment: ten entries with bilingual
// texts (English · German), the status row chosen by the enforcement layer's policy word
// and the heartbeat, and the tray icon "main".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/agent/state/app.h"
#include "base/result.h"
#include "platform/shell.h"

namespace lib::tray_menu {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTooltip = "Morvenet — Tarvik Desktop";
inline constexpr std::string_view kProtected = "✓  Protected · Geschützt";
inline constexpr std::string_view kLimited = "!  Limited · Eingeschränkt";
inline constexpr std::string_view kNotEnrolled = "○  Not enrolled · Nicht registriert";
inline constexpr std::string_view kOpenTarvik = "Open Tarvik · Tarvik öffnen";
inline constexpr std::string_view kOpenConsole = "Open Console · Console öffnen";
inline constexpr std::string_view kSettings = "Settings… · Einstellungen…";
inline constexpr std::string_view kCheckUpdates = "Check for Updates… · Nach Updates suchen…";
inline constexpr std::string_view kQuit = "Quit · Beenden";
inline constexpr std::string_view kAbout = "About Morvenet · Über Morvenet";

inline constexpr int kIconSize = 32;

// The status row text: mode (bits 24-31 of the policy word) 3 not enrolled, 4 limited,
// otherwise protected while the heartbeat is fresh, else limited.
std::string_view status_row_text(std::uint32_t policy_word, bool heartbeat_fresh);

// The about entry's metadata.
platform::shell::AboutInfo about_info(App& app);

// The tray picture: 32 x 32 pixels of 8-bit RGBA (4,096 bytes).
std::vector<std::uint8_t> icon_image();

// Builds the initial menu (items created in the order status, open_tarvik, open_console,
// about, update, settings, check_updates, quit, then the separators; listed in the order
// of the tray) and records the status and update rows in AppMenuState.
platform::shell::Menu build_initial_menu(App& app);

// Creates the tray icon "main" with the menu and the tray's menu and click handlers.
base::Status create_tray_icon(App& app, platform::shell::Menu menu);

}  // namespace lib::tray_menu
