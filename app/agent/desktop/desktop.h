// The composition root of the `tarvik_desktop` program: which implementation serves each
// service, and the process's entry.
#pragma once

#include "app/agent/services/services.h"
#include "app/agent/startup/run.h"

#include <functional>
#include <memory>

namespace shell_wiring {
class Parts;
}

namespace desktop {

// The services of this build: every subsystem's real service, over the not-served answers
// (app/agent/services/not_served.h) for what this platform does not serve. The
// window services share `parts` with the commands' windows port.
services::Services default_services();
services::Services default_services(std::shared_ptr<shell_wiring::Parts> parts);

// The options of lib::run for this program: the process's arguments, the real state
// folder and instance lock, the default services and the command handler; when the agent
// ran, the process ends in `end_process` (restarting the program first when asked) with
// the loop's exit code, without joining the background threads. The development harness
// runs the agent with these options too.
lib::RunOptions run_options(int argc, char** argv);

// run_options with the window parts the program's own start uses too.
lib::RunOptions run_options(int argc, char** argv, std::shared_ptr<shell_wiring::Parts> parts);

// The whole program: runs lib::run with the process's arguments, the real state folder
// and instance lock and the default services; when the agent ran, starts the program
// again if a restart was asked and ends the process with the loop's exit code without
// joining the background threads. Returns the exit code otherwise.
//
// In a desktop session the shell is the windowed one with the window `main`; else the
// headless shell. Every start registers the `morvenet:`
// scheme for this user; a start with morvenet links hands them to a running agent (exit
// 0 on its "ok"), and a plain second start in a desktop session asks it for its main
// window before it prints the "already running" line.
//
// `make_windowed_shell` gives the windowed shell of a desktop session (null when there is
// none); without it the agent runs headless.
using WindowedShellFactory = std::function<base::Result<std::unique_ptr<platform::shell::Shell>>()>;
int main_entry(int argc, char** argv, const WindowedShellFactory& make_windowed_shell = {});

}  // namespace desktop
