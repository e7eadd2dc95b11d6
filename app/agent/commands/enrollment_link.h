// The enrollment module behind the commands' credentials port: its browser sign-in and
// its browser opener, with their failures in the commands' terms.
#pragma once

#include "app/account/enrollment/sign_in.h"
#include "app/agent/commands/default_ports.h"

namespace commands {

// enrollment::run_sign_in with the front end's personal flag; the request carries the
// device's hardware identity when `hardware_identity` is given.
SignInFn enrollment_sign_in(enrollment::HardwareIdentity hardware_identity = {});
// enrollment::open_in_browser with the process's opener.
OpenFn enrollment_opener();

}  // namespace commands
