// The composition root of the `tarvik_desktop` program: which implementation serves each
// service, and the process's entry.
#pragma once

#include "app/services/services.h"

namespace desktop {

// The services of this build. A subsystem that lands replaces its stand-in here.
services::Services default_services();

// True when the environment asks for the headless shell (TARVIK_HEADLESS=1). This build
// has no windowed shell, so the agent runs headless either way.
bool wants_headless();

// The whole program: runs lib::run with the process's arguments, the real state folder
// and instance lock and the default services; when the agent ran, starts the program
// again if a restart was asked and ends the process with the loop's exit code without
// joining the background threads. Returns the exit code otherwise.
int main_entry(int argc, char** argv);

}  // namespace desktop
