// Quit signals for the headless shell of a process whose libraries started threads before
// main() could block the signals (the web engine's allocator starts one when it is
// loaded): a signal that lands on such a thread would end the process at once, without
// the exit steps. A handler hands each SIGTERM, SIGINT and SIGHUP to a thread of its own,
// which asks the shell to exit with code 0.
#pragma once

#include "platform/shell.h"

namespace shell_wiring {

// Installs the handlers and the relay thread for `shell` (once per process; the shell
// must live until the process ends).
void relay_quit_signals(platform::shell::Shell& shell);

}  // namespace shell_wiring
