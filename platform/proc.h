// The one runner of the agent's helper programs (archive tool, `--version` probes, the
// posture probe, package queries, shim commands, desktop helpers), and platform facts
// about where tools live.
//
// A program starts from its absolute path and argv only: no shell, no PATH search. The
// child gets stdin /dev/null, its own process group (set before exec), the default signal
// mask and dispositions, and no descriptor of the agent but its three standard streams.
// At the deadline, on any failure and at the end of every run the whole group is killed
// (SIGKILL), so nothing the child started inside its group outlives the run. A grandchild
// that leaves the group (setsid) escapes that kill; with become_child_subreaper() it is
// reparented to the agent and reaped by a later run once it has ended.
//
// Programs the agent does not wait for (a browser opener, its own restart) start through
// start_detached with the same clean start.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace proc {

struct Command {
  std::filesystem::path program;  // absolute; never searched on PATH
  std::vector<std::string> args;  // argv[1..]; argv[0] is the program path
  // None: the child inherits the agent's environment. A value: exactly these NAME=value
  // entries (an empty vector is an empty environment).
  std::optional<std::vector<std::string>> env = std::nullopt;
  std::optional<std::filesystem::path> cwd = std::nullopt;  // none: the agent's
  // argv[0] when it is not the program path (a restart passes on its own).
  std::optional<std::string> argv0 = std::nullopt;
};

// Starts `command` with stdin /dev/null, stdout a pipe, stderr a pipe when capture_stderr
// else /dev/null, in a new process group; reads at most output_cap bytes of each stream;
// at the deadline (or when anything fails) kills the whole group (SIGKILL) and answers
// none. Answers the bytes (the two streams in the order their readers finished) when they
// are valid UTF-8, else none. The exit status is not looked at. A relative program path
// gives none.
std::optional<std::string> run_captured(Command command, std::chrono::nanoseconds timeout,
                                        std::size_t output_cap, bool capture_stderr);

// Same run, with the exit status kept, for callers that must know it (an archive tool).
struct Captured {
  std::string output;
  int exit_code = -1;  // -1: killed by a signal
};
std::optional<Captured> run_captured_status(Command command, std::chrono::nanoseconds timeout,
                                            std::size_t output_cap, bool capture_stderr);

// How start_detached starts a program.
struct Detached {
  bool new_session = false;            // a session of its own; else a process group of its own
  bool keep_standard_streams = false;  // the agent's stdin, stdout and stderr; else /dev/null
};
// Starts `command` and returns at once. The child gets the default signal mask and
// dispositions and no descriptor of the agent but (when asked) its standard streams; a
// thread of its own reaps it when it ends. Fails with the start's error (a missing program
// is the os error ENOENT) and for a relative program path.
platform::Status start_detached(const Command& command, Detached how);

// The first executable regular file `name` in the folders of the agent's PATH (/usr/bin and
// /bin without one); none for an empty name or one with a slash.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// env = LC_ALL=C, PATH=<folder>:/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin
Command with_tool_path_env(Command command, std::string_view tool_folder);
// env = LC_ALL=C
Command with_c_locale(Command command);

// Makes the agent the reaper of orphans its children leave (PR_SET_CHILD_SUBREAPER); the
// composition root calls it once at start. Every run afterwards also reaps the ended
// orphans that earlier runs left (zombie children of the agent outside its own process
// group that no run is waiting for).
void become_child_subreaper();

// Whether the agent's own executable (/proc/self/exe) lies below the Program Files known
// folder (/opt); false when either is unknown.
bool is_under_program_files();

// The folders in which AI command-line tools are searched.
struct ToolSearchDirs {
  std::string home;                       // $HOME (else the account's home); empty when unknown
  std::vector<std::string> path_dirs;     // PATH split at ":"; empty when PATH is unset
  std::vector<std::string> extra_dirs;    // empty as returned
  std::optional<std::string> roaming_app_data;  // $XDG_CONFIG_HOME or ~/.config
  std::optional<std::string> local_app_data;    // $XDG_DATA_HOME or ~/.local/share
  std::optional<std::string> nvm_symlink;  // NVM_SYMLINK trimmed; none when unset or blank
};
ToolSearchDirs tool_search_folders();

}  // namespace proc
