// Starting a child program and waiting for it as a well-behaved parent: the agent of
// `exec` and of shim mode, and the command of `capture`.
//
// The child stays in the tool's process group and on its terminal, so the terminal's
// Ctrl-C, hang-up and Ctrl-\ reach the agent itself, which decides whether to end; the
// tool catches them while it waits (never SIG_IGN, which the agent would inherit), does
// not send them a second time, and ends after the agent with the agent's status. SIGINT,
// SIGTERM, SIGHUP and SIGQUIT sent to the tool alone by another process (a caller that
// stops "claude" by its pid) are passed on to the child once and the tool goes on
// waiting. The child starts with an empty signal mask and these signals at their
// default, so it inherits neither from the tool. A tool started with one of them ignored
// (a background job of a script, nohup) keeps it ignored, and so does the agent, as it
// would without the tool in between. The child ends with the tool: when the tool is gone,
// even by SIGKILL, the kernel sends the child SIGKILL.
//
// The child gets the tool's standard input, output and error and no other descriptor.
//
// The program is started with fork and execve: no shell is involved and no argument is
// read by one; a script runs through its "#!" line. A program name without a "/" is
// never searched for (launch::build_launch_plan has done the search), so a bare name,
// whose search found nothing, fails to start rather than run a file of the current
// folder.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace exec {

// Ordered (name, value) pairs added to the inherited environment; a later pair of the
// same name wins; nothing is removed.
using EnvPairs = std::vector<std::pair<std::string, std::string>>;

struct ChildCommand {
  std::string program;
  std::vector<std::string> arguments;
  // A command processor's raw command line (Windows plans only): cannot be started here.
  std::optional<std::string> raw_arguments;
  EnvPairs environment;
};

// How often the wait looks at the child besides its exit notification.
inline constexpr std::chrono::milliseconds kChildPollTick{250};

// Starts `command` with standard input, output and error inherited and waits for it.
// Returns its exit status: the code it exited with, or 128 plus the number of the signal
// that ended it, as shells report it. Fails with the operating system's error text when
// it cannot be started (e.g. "no such file or directory (os error 2)").
base::Result<int> run_child(const ChildCommand& command);

// The environment of the child: `base` (NAME=value entries) with `additions` applied.
std::vector<std::string> child_env_block(const std::vector<std::string>& base, const EnvPairs& additions);

}  // namespace exec
