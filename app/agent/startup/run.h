// The entry of the desktop agent: decides which job the process does (a special mode, the
// native-messaging host or the agent), protects the state folder, takes the instance lock,
// then builds the application and runs the shell's event loop on the calling thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent/services/services.h"
#include "base/result.h"
#include "app/agent/state/app.h"
#include "platform/instance_lock.h"
#include "platform/shell.h"

namespace lib {

struct RunResult {
  int exit_code = 0;
  bool restart = false;    // the shell asked for the program to be started again
  bool agent_ran = false;  // the event loop ran
};

struct RunOptions {
  std::vector<std::string> argv;  // entry 0 is the program path
  services::Services services;
  // The state folder (app_identity::local_state_dir()); none when it is unknown.
  std::optional<std::filesystem::path> state_dir;
  // Takes the single-instance lock for the state folder; default instance_lock::acquire.
  std::function<platform::instance_lock::InstanceLockResult(const std::optional<std::filesystem::path>&)> take_lock;
  // The shell; default a headless shell that quits on SIGTERM, SIGINT and SIGHUP.
  platform::shell::Shell* shell = nullptr;
  // The command handler of the web front end, made once the application exists.
  std::function<platform::shell::CommandHandler(App&)> make_command_handler;
  // Called with the application before the event loop starts (tests drive it from here).
  std::function<void(App&)> on_app;
  AppEnv env;
  // Called when the event loop has ended, while the application still exists; the
  // program ends the process here (the background threads are not joined).
  std::function<void(const RunResult&)> end_process;
  // What a second start hands to the agent that runs already (its links), called when the
  // lock is held by that agent; none: nothing to hand over. A failure ends the start with
  // kLinksNotDelivered and its reason on standard error.
  std::function<base::Status()> hand_over;
  // One line on standard error (the line feed is added); default stderr.
  std::function<void(std::string_view)> print_error;
};

// The exit code of a start that cannot protect its state folder or take its instance
// lock (a second start while the agent runs ends with 0).
inline constexpr int kCannotStart = 1;
// The exit code of a second start whose links the running agent did not take.
inline constexpr int kLinksNotDelivered = 1;

inline constexpr std::string_view kAlreadyRunning = "Morvenet is already running for this state folder; exiting.";
inline constexpr std::string_view kNoInstanceLock = "Morvenet cannot take its instance lock; exiting.";
// "Morvenet cannot protect its state folder (<error>); exiting."
std::string cannot_protect_line(std::string_view error);
// "Morvenet cannot take its instance lock (<reason>); exiting.", kNoInstanceLock without one.
std::string no_instance_lock_line(std::string_view reason);
// "Morvenet is already running for this state folder, but its links did not reach it
// (<reason>); exiting."
std::string links_not_delivered_line(std::string_view reason);

// The whole life of one process. Returns the exit code; when the agent ran, its
// background threads may still be running (the caller ends the process).
RunResult run(RunOptions options);

}  // namespace lib
