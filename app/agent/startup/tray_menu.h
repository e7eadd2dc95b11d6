// The tray as it appears from the agent's first moment: ten entries with bilingual
// texts (English · German), the status row chosen by the enforcement layer's policy word
// and the heartbeat, and the tray icon "main".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/agent/state/app.h"
#include "app/ui/tray/tray.h"
#include "base/result.h"
#include "platform/shell.h"

namespace lib::tray_menu {

// The rows, texts and icon size are the tray module's.
using tray::kAbout;
using tray::kCheckUpdates;
using tray::kIconSize;
using tray::kLimited;
using tray::kNotEnrolled;
using tray::kOpenConsole;
using tray::kOpenTarvik;
using tray::kProtected;
using tray::kQuit;
using tray::kSettings;
using tray::kTooltip;
using tray::kTrayId;

// The status row text: mode (bits 24-31 of the policy word) 3 not enrolled, 4 limited,
// otherwise protected while the heartbeat is fresh, else limited.
std::string_view status_row_text(std::uint32_t policy_word, bool heartbeat_fresh);

// The about entry's metadata.
platform::shell::AboutInfo about_info(App& app);

// The tray picture: 32 x 32 pixels of 8-bit RGBA (4,096 bytes).
std::vector<std::uint8_t> icon_image();

// Builds the initial menu (the tray module's ten rows, the update row with the updater's
// text) and records the status and update rows in AppMenuState and the app's tray rows.
platform::shell::Menu build_initial_menu(App& app);

// Creates the tray icon "main" with the menu and the tray's menu and click handlers.
base::Status create_tray_icon(App& app, platform::shell::Menu menu);

}  // namespace lib::tray_menu
