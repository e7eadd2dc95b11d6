// The terminal shims, managed through the command-line tool `morvenet` that ships next to
// the agent (<agent folder>/cli/morvenet). The agent never touches a shim itself: it runs
// the tool with "install-shims", "uninstall-shims" or "shims-status" and reads the one-line
// JSON answer.
//
// The tool runs through proc::run_captured: stdin /dev/null, stdout capped at 64 KiB,
// stderr discarded, its own process group killed after 10 s, and an environment of exactly
// LC_ALL=C, XDG_DATA_HOME and HOME (the folders the tool places its shims by).
//
// The manager thread decides every 10 s between installing and removing the shims and runs
// the tool only when that decision changes; the status answers the web front end and runs
// the tool at most once a minute.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "platform/proc.h"

namespace shims {

namespace fs = std::filesystem;

inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib::shims";
inline constexpr std::chrono::seconds kRunTimeout{10};
inline constexpr std::size_t kOutputCap = 65'536;
inline constexpr std::int64_t kCycleMs = 10'000;
inline constexpr std::int64_t kStatusCacheMs = 60'000;
inline constexpr std::size_t kReasonChars = 300;

// (variable, folder) pairs of the child's environment after LC_ALL.
using UserFolders = std::vector<std::pair<std::string, std::string>>;

// <folder of the running program>/cli/morvenet when that is a regular file.
std::optional<fs::path> find_cli();
// [("XDG_DATA_HOME", local application data), ("HOME", profile)]; none when either is unknown.
std::optional<UserFolders> user_folder();

// 1 to 32 bytes of a-z, 0-9 and "-".
bool is_agent_name(std::string_view name);

// The answer line of the tool's output: the first line whose trimmed text begins with "{",
// parsed as JSON; none without such a line or when it is not JSON.
std::optional<base::Json> answer_of(std::string_view output);

// The outcome of one install or uninstall run.
struct RunOutcome {
  enum class Kind : std::uint8_t { done, refused, no_answer, not_managed };
  Kind kind = Kind::no_answer;
  bool changed = false;
  std::vector<std::string> agents;  // done
  std::string reason;               // refused (masked and cut), not managed
};
// The outcome that an install or uninstall answer gives (refusal reasons masked with `folders`).
RunOutcome run_outcome(const std::optional<base::Json>& answer, const UserFolders& folders);

// Every occurrence of the user's folders (their canonical forms when they resolve, without
// trailing "/" or "\", longest first) replaced by "~", then cut to 300 characters.
std::string mask_reason(std::string_view reason, const UserFolders& folders);

// The log line of an outcome of `subcommand`.
std::string log_line(std::string_view subcommand, const RunOutcome& outcome);

enum class TerminalAgentsState : std::uint8_t { installed = 0, not_installed = 1, unavailable = 2 };
struct TerminalAgentsStatus {
  TerminalAgentsState state = TerminalAgentsState::unavailable;
  std::vector<std::string> agents;
  std::vector<std::string> system_path_agents;
  bool operator==(const TerminalAgentsStatus&) const = default;
};
// The status a "shims-status" answer gives (none: "unavailable").
TerminalAgentsStatus status_of(const std::optional<base::Json>& answer);

// What the manager and the status run on; process_deps() gives the process's own.
struct Deps {
  std::function<std::optional<fs::path>()> find_cli = shims::find_cli;
  std::function<std::optional<UserFolders>()> user_folder = shims::user_folder;
  // Runs the tool (run_captured's answer); the default runs it for real.
  std::function<std::optional<std::string>(const proc::Command&, std::chrono::nanoseconds)> run;
  std::chrono::nanoseconds timeout = kRunTimeout;
  std::function<bool()> policy_applied;
  std::function<bool()> is_enrolled;
  std::function<bool()> ingest_enabled;
  // The stored session read as "not found" at its last load.
  std::function<bool()> session_not_found;
  // Receives each log line (Info).
  std::function<void(std::string_view)> info;
};
Deps process_deps();

// The command that runs `subcommand` of the tool with the child environment.
proc::Command tool_command(const fs::path& tool, const UserFolders& folders, std::string_view subcommand);

// What the manager wants done now; none skips the cycle.
enum class Action : std::uint8_t { install, uninstall };
std::string_view action_word(Action action);
struct Situation {
  bool enrolled = false;
  bool policy_applied = false;
  bool ingest_on = false;
  bool was_enrolled = false;
  bool session_not_found = false;
};
std::optional<Action> desired_action(const Situation& s);

// The manager loop: one cycle every 10 s until `stop`. Returns when the sleeper is stopped.
void run_manager(const Deps& deps, base::Clock& clock, base::Sleeper& sleeper, base::StopSignal& stop);
// run_manager with the process's dependencies, for the first caller of the process only;
// a second call returns at once.
void install_or_uninstall(base::Clock& clock, base::Sleeper& sleeper, base::StopSignal& stop);

// The status with its cache of one minute (counted from the start of the computation).
class StatusCache {
 public:
  TerminalAgentsStatus status(const Deps& deps, const base::Clock& clock);

 private:
  std::mutex mu_;
  std::optional<std::pair<std::int64_t, TerminalAgentsStatus>> last_;
};
// The process's status (process deps, real clock, the process-wide cache).
TerminalAgentsStatus status();

}  // namespace shims
