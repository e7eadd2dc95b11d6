// Start-up's local integration over app/integration/: the clean-up mode, the browser's
// host launch and loop, the per-user native-messaging registration and the shim manager
// thread. The elevated mode and the machine-wide registration modes go to the service it
// is given; no older app is removed.
#pragma once

#include <memory>

#include "app/agent/services/services.h"

namespace integration_wiring {

std::shared_ptr<services::Integration> with_local_integration(std::shared_ptr<services::Integration> rest);

}  // namespace integration_wiring
