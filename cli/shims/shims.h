// The shims and their commands (install-shims, uninstall-shims, shims-status,
// install-path, uninstall-path).
//
// A shim is a byte-for-byte copy of the running morvenet, mode 0755, named like an agent
// (`claude`, `cursor-agent`) in the shims folder L/Morvenet/bin, where L is LOCALAPPDATA
// when set and absolute, else XDG_DATA_HOME when absolute, else $HOME/.local/share
// (~/.local/share/Morvenet/bin for a Linux user). The marker file `.morvenet-shims`
// (0644) lists the shims this program made; only listed files are ever removed, and an
// agent file is only overwritten when listed or already identical to the program. Files
// are written to a temporary name and renamed into place; a target that cannot be
// replaced is moved aside to ".<name>.morvenet-old-<pid>-<n>" first. Temporary and
// moved-aside names are leftovers that the next run deletes.
//
// The commands put the shims folder first on the user's Path (the registry value and the
// shell start-up files, cli/user_path) and answer with one compact JSON line
// (cli/shims/json_out.h); nothing goes to standard error; exit 0 or 1.
//
// The desktop agent runs these commands with a cleared environment: it must hand back
// HOME (or XDG_DATA_HOME) with the other variables it adds back, or the shims folder is
// unknown ("LOCALAPPDATA is not set").
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli/launch/launch.h"
#include "cli/shims/json_out.h"
#include "cli/user_path/profile.h"
#include "cli/user_path/user_path.h"

namespace shims {

namespace fs = std::filesystem;

inline constexpr std::string_view kMarkerName = ".morvenet-shims";
inline constexpr std::string_view kMarkerText = "# morvenet-shim:";
inline constexpr std::string_view kUserPathKey = "Environment";

// The built-in shim agents, in order, and the file name of each shim.
const std::vector<std::string>& shim_agents();
std::string shim_file_name(std::string_view agent);

struct ShimsDir {
  fs::path base;  // L/Morvenet
  fs::path bin;   // L/Morvenet/bin
  bool from_localappdata = false;
};

// The shims folder from the snapshot, or "LOCALAPPDATA is not set".
base::Result<ShimsDir> shims_dir(const launch::EnvSnapshot& env);
// "the folder of the shims is not a UTF-8 path" for a folder that is not valid UTF-8.
base::Result<std::string> dir_text(const fs::path& folder);
base::Result<std::vector<std::string>> dir_entry_forms(const ShimsDir& dir);

bool has_shim_marker(std::string_view bytes);
std::string marker_text(const std::vector<std::string>& names);
// The shim file names listed in a marker text (header and other lines ignored).
std::vector<std::string> parse_marker(std::string_view text);
// The listed shims of the folder; empty when the marker is missing or unreadable.
std::vector<std::string> read_marker(const fs::path& bin);
bool shim_present(const fs::path& bin, std::string_view agent);
bool is_leftover_name(std::string_view name);

// The file's bytes, none when it does not exist, or "cannot read {}: {}".
base::Result<std::optional<std::string>> read_if_exists(const fs::path& path);

// The rename step of write_file_replacing (tests make the first one fail).
using RenameFn = std::function<int(const fs::path& from, const fs::path& to)>;
RenameFn system_rename();

// Writes `bytes` as `path` with `mode` through a temporary file and a rename, moving a
// target aside when the first rename fails.
base::Status write_file_replacing(const fs::path& path, std::string_view bytes, unsigned mode,
                                  const RenameFn& rename = system_rename());

// The next value of the process-wide counter of moved-aside names.
unsigned next_aside_number();
std::string aside_name(std::string_view file_name, unsigned n);

// Deletes leftover files in the folder; never fails.
void remove_leftovers(const fs::path& bin);

// What the commands work with besides the snapshot: where the program is, how a change
// of the user Path is told, how files are renamed.
struct CommandContext {
  launch::EnvSnapshot env;
  std::string key = std::string(kUserPathKey);
  ChangeNotifier notify;
  RenameFn rename = system_rename();
  std::string etc_environment = "/etc/environment";
  // The shells whose start-up files are made when absent (/etc/shells).
  InstalledShells shells = installed_shells();
  // Where the program's bytes are read (empty: the program path itself).
  fs::path program_bytes;
};

// Each returns the answer's JSON text or the failure message.
base::Result<std::string> install_shims(const CommandContext& ctx, const fs::path& program);
base::Result<std::string> uninstall_shims(const CommandContext& ctx);
base::Result<std::string> shims_status(const CommandContext& ctx);
base::Result<std::string> install_path_command(const CommandContext& ctx, const fs::path& program);
base::Result<std::string> uninstall_path_command(const CommandContext& ctx, const fs::path& program);

std::optional<SystemPathAgent> system_path_agent(std::string_view agent, const launch::LaunchEnv& env);

// The full path of the running program file, or "cannot tell where morvenet is: {}".
base::Result<fs::path> program_path();

// Runs one command with the process environment, prints its one-line JSON answer on
// standard output and returns the exit code (0 or 1).
int run_command(std::string_view command);
// The same with a given context and program path (tests).
int run_command_with(std::string_view command, const CommandContext& ctx,
                     const std::function<base::Result<fs::path>()>& program, std::string& answer);

}  // namespace shims
