// The setup step: run once on the main thread when the shell's event loop is ready. It
// configures logging and starts every long-lived part of the agent: the enforcement
// callbacks, the first app-detection sweep, the background threads, the enrolled workers
// and the tray.
#pragma once

#include "app/agent/state/app.h"
#include "base/result.h"

namespace lib {

// The log output of the agent: the rotating file in <state folder>/logs (made owner-only),
// or the App's sink override; installed with the agent's levels and maximum Info.
base::Status configure_logging(App& app);

// The whole setup step. An error (logging could not be attached, the tray could not be
// made, the full tray menu could not be built) ends start-up.
base::Status setup_app(App& app);

}  // namespace lib
