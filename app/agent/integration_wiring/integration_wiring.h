// Local integration management as the commands see it: managed telemetry from
// app/integration/managed_telemetry/ over the process's session, server flags and files;
// the terminal shims' status from app/integration/shims/ and the native-messaging rows
// from app/integration/native_messaging/.
#pragma once

#include <memory>

#include "app/agent/commands/ports.h"

namespace integration_wiring {

std::shared_ptr<commands::Integration> with_managed_telemetry(std::shared_ptr<commands::Integration> rest);

}  // namespace integration_wiring
