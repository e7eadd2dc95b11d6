// The composition root of the `tarvik_desktop` program: which implementation serves each
// service, and the process's entry.
#pragma once

#include "app/agent/services/services.h"
#include "app/agent/startup/run.h"

namespace desktop {

// The services of this build. A subsystem that lands replaces its stand-in here.
services::Services default_services();

// True when the environment asks for the headless shell (TARVIK_HEADLESS=1). This build
// has no windowed shell, so the agent runs headless either way.
bool wants_headless();

// The options of lib::run for this program: the process's arguments, the real state
// folder and instance lock, the default services and the command handler; when the agent
// ran, the process ends in `end_process` (restarting the program first when asked) with
// the loop's exit code, without joining the background threads. The development harness
// runs the agent with these options too.
lib::RunOptions run_options(int argc, char** argv);

// The whole program: runs lib::run with the process's arguments, the real state folder
// and instance lock and the default services; when the agent ran, starts the program
// again if a restart was asked and ends the process with the loop's exit code without
// joining the background threads. Returns the exit code otherwise.
int main_entry(int argc, char** argv);

}  // namespace desktop
