// The enrollment module behind the commands' credentials port: its browser sign-in and
// its browser opener, with their failures in the commands' terms.
#pragma once

#include "app/agent/commands/stand_ins.h"

namespace commands {

// enrollment::run_sign_in with the front end's personal flag.
SignInFn enrollment_sign_in();
// enrollment::open_in_browser with the process's opener.
OpenFn enrollment_opener();

}  // namespace commands
