// Start-up's machine-wide modes: the elevated helper (app/integration/hook_exe_trust/) and
// the machine-wide native-messaging registration (app/integration/machine_registration/).
// The arguments are read by each mode's own parser (64 when refused), then the job runs;
// every other member of the service goes to the service it is given.
#pragma once

#include <memory>

#include "app/agent/services/services.h"

namespace integration_wiring {

// The elevated mode for the exact words after the program path (from the flag on).
int run_elevated_mode(std::span<const std::string> args);

std::shared_ptr<services::Integration> with_elevated_mode(std::shared_ptr<services::Integration> rest);

}  // namespace integration_wiring
