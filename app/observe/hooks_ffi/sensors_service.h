// The agent's `services::Sensors` over the real sensors: the legacy policy record and the
// sensor sink at start-up, the detection observer and its initial sweep, the clipboard
// observer, the OS activity watcher with the desktop sources, the power phase and its
// observer, and the final activity flush at exit. The composition root hands it to
// start-up; the token rotation reaches the same power state through power::TokenPowerPort.
#pragma once

#include <memory>

#include "app/agent/services/services.h"

namespace hooks_ffi {

std::shared_ptr<services::Sensors> make_sensors_service();

}  // namespace hooks_ffi
