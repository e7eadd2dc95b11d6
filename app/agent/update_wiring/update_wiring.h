// The updater of app/ui/update/ as the program runs it.
//
// Its settings come from the application context's "updater" component (feed endpoints,
// public key, install mode) and the program's own version; with the development switch
// (TARVIK_DEVELOPMENT=1) TARVIK_UPDATE_FEED_URL and TARVIK_UPDATE_PUBKEY replace the
// configured feed and key and loopback http addresses are accepted; without it both
// variables are ignored. The installation folder is the running program's folder.
//
// Its ports come from the application: the tray's update row, the event
// `tarvik://update-check`, the restart through the shell, the effective `auto_update`
// setting, the wake flag of the power state, the X11 idle time and active window, and
// the AI app catalogue of the sensors (only once they have created it).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/agent/commands/ports.h"
#include "app/agent/services/services.h"
#include "app/ui/update/updater.h"

namespace lib {
class App;
class AppContext;
}

namespace update_wiring {

using Getenv = std::function<std::optional<std::string>(const char* name)>;

// The settings of this program (context: lib::current(); none gives no endpoints).
update::Settings settings_for(const lib::AppContext* context, bool development, const Getenv& getenv);
update::Settings process_settings();

// The ports over the application.
update::Ports app_ports(lib::App& app, const update::Settings& settings);

// The tray's update row: its text from the pending and installed versions and the scope.
void refresh_update_row(lib::App& app, update::InstallScope scope, std::string_view running_version);

// The commands' windows port with the update half served by the updater.
std::shared_ptr<commands::Windows> with_updater(std::shared_ptr<commands::Windows> rest, lib::App& app);
// The start-up's Ui service with the two update threads and the update row's first text.
std::shared_ptr<services::Ui> with_updater(std::shared_ptr<services::Ui> rest);

}  // namespace update_wiring
