// The settings of app/account/settings/ as start-up and the commands see them.
//
// Start-up's `services::Settings` gets the settings members (pending writes, the push, lock
// enforcement, the first start); the device sync thread stays with the service it is
// given. The commands' `DeviceSync` port gets the settings view, the synced write and the
// login item's registration, and the `Windows` port the local write path of the two keys
// of the device (`launch_at_login`, `menu_bar_icon`); every other member goes to the port
// it is given. Everything works on the process's settings store and session, the login
// item of platform/login_item.h and the application's tray icon "main".
#pragma once

#include <memory>

#include "app/agent/commands/ports.h"
#include "app/agent/services/services.h"

namespace lib {
class App;
}

namespace settings_wiring {

std::shared_ptr<services::Settings> with_settings(std::shared_ptr<services::Settings> sync_side);

std::shared_ptr<commands::DeviceSync> with_settings(std::shared_ptr<commands::DeviceSync> rest, lib::App& app);
std::shared_ptr<commands::Windows> with_local_settings(std::shared_ptr<commands::Windows> rest, lib::App& app);

}  // namespace settings_wiring
