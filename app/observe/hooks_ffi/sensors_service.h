// The agent's `services::Sensors` over the real sensors: the legacy policy record and the
// sensor sink at start-up, the detection observer and its initial sweep, the clipboard
// observer, the OS activity watcher with the desktop sources, the power phase and its
// observer, and the final activity flush at exit. The composition root hands it to
// start-up; the token rotation reaches the same power state through power::TokenPowerPort.
#pragma once

#include <functional>
#include <memory>

#include "app/agent/services/services.h"
#include "platform/shell.h"

namespace hooks_ffi {

// The shell of the application (lib::App::shell), given by the composition root: the block
// dialog's event goes to its windows. Without it no dialog is shown.
using ShellOf = std::function<platform::shell::Shell*(lib::App&)>;

std::shared_ptr<services::Sensors> make_sensors_service(ShellOf shell_of = {});

}  // namespace hooks_ffi
