// The front door of `morvenet`: the arguments, shim mode or subcommand mode, and the exit
// code.
//
// Started under an agent's own name (a copy of the program named `claude` or
// `cursor-agent`, put first on PATH by install-shims) the tool runs that agent behind the
// proxy, finding it on PATH behind its own folder. Under any other name the first
// argument picks a subcommand from an exact table; there is no option parsing: everything
// after the agent of `exec`, and every argument in shim mode, belongs to the agent
// (`--help`, `-h` and `--` included).
//
// Messages go to standard error as "morvenet: <message>"; standard output carries only
// the version line and the shim commands' JSON answers. Exit codes: 0; 1 a shim or path
// command failed; 2 usage, contract or adapter error, or a refused launch plan; 127 the
// agent was not found or could not be started; otherwise the agent's own status (128 plus
// the signal number when a signal ended it).
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exec/run_child.h"
#include "cli/launch/launch.h"

namespace exec {

inline constexpr std::string_view kVersionLine = "morvenet-cli 0.1.129";

// The program entry: checks that every argument is UTF-8, reads the executable's path
// and dispatches; returns the process's exit code.
int main(int argc, char** argv);

// Shim mode when the executable's name is a shim agent's, else subcommand mode.
int dispatch_by_exe_name(const std::optional<std::filesystem::path>& exe, const std::vector<std::string>& args);

// The agent whose name the executable's file name is (".exe" dropped, ASCII case
// folded), as `names` writes it; none for anything else.
std::optional<std::string> agent_for_exe_name(const std::filesystem::path& exe, std::span<const std::string> names);

int dispatch_subcommand(const std::vector<std::string>& args);

// Starts the plan with `extra` added to the environment and waits; the agent's status,
// or 127 after "failed to exec '<agent>': <error>".
int run_agent_directly(std::string_view agent, const launch::LaunchPlan& plan, const EnvPairs& extra);

// `path_text` without the entries that name `folder` (shims::same_path; the Windows
// profile splits at ";" and compares Windows Path entries). Other entries, empty ones
// too, stay as written and in order.
std::string join_path_entries(std::string_view path_text, std::string_view folder,
                              launch::Profile profile = launch::kNativeProfile);

// Writes "morvenet: <message>" and a line feed to standard error; a failed write is ignored.
void write_message(std::string_view message);

}  // namespace exec
