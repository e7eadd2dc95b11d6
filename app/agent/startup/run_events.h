// The run-event handler: the setup step on ready, the exit steps on exit.
#pragma once

#include "app/agent/state/app.h"
#include "platform/shell.h"

namespace lib {

// ready: the setup step (its error is the panic "Failed to setup app: " and the error);
// exit: run_exit_steps; every other event passes.
void on_run_event(App& app, const platform::shell::RunEvent& event);

// In this order: the power phase becomes quitting; up to 30 s for a token refresh in
// flight (a Warn line when it is still running); a rotated token pair that could not be
// stored is written once more; the current activity window is closed and queued; the
// event queue is written to disk.
void run_exit_steps(App& app);

}  // namespace lib
