// The ports of the commands as the program serves them. `default_ports` starts from the
// not-served answers (not_served.h) and puts each subsystem's real port over them: the
// session credentials (session store, device state, legacy policy state), the legacy
// enforcement port, the configuration inventory, the settings and device sync, the
// windows' local settings and managed telemetry. The window and updater halves of the
// windows port are added by the composition root (app/agent/desktop/), which owns the
// shell. Tests script the ports with the recorders of app/agent/recorders/ instead.
#pragma once

#include <functional>
#include <string>

#include "app/agent/commands/ports.h"

namespace lib {
class App;
}

namespace commands {

// Opening a page and running the sign-in, as the enrollment module does them.
using SignInFn = std::function<std::expected<PolicyView, SignInFailure>(
    const std::string& control_url, const std::string& functions_url, bool personal, const LinkReporter&)>;
using OpenFn = std::function<base::Status(const std::string& url)>;

// Credentials over the process's session store, device state and legacy policy state.
// Without `sign_in` an enrollment fails as a network failure ("the sign-in is not
// available in this build"); without `open` no page opens ("no program is registered for
// web links").
std::shared_ptr<Credentials> session_credentials(SignInFn sign_in = {}, OpenFn open = {});

// The policy word from the process's legacy policy state (inactive and unenrolled before
// the sensors' start-up creates it); the app rows of the sensors' AI-apps summary.
std::shared_ptr<Enforcement> legacy_enforcement();

// The links and the configuration inventory of this machine, the accounts of the
// command-line tool scan; `url_for` through the agent's inventory service.
std::shared_ptr<Inventory> config_inventory_port(lib::App& app);

// The ports of this build.
Ports default_ports(lib::App& app, SignInFn sign_in = {}, OpenFn open = {});

}  // namespace commands
