// What the uninstaller removes for the current user, decided from texts alone.
//
// Two flavours of path test: the Windows one (drive letter, "\" or "/", letter case
// ignored), and the POSIX one the Linux build uses (absolute, "/" only, case-sensitive).
// Neither accepts a ".." component, so no entry that merely passes through an install
// folder counts as inside it.
//
// On Linux the "Run values" are the XDG autostart entries (name = the file's stem, data =
// the program of its Exec) together with the Run values of the registry stand-in, and the
// URL scheme is the desktop entry of ~/.local/share/applications that handles
// x-scheme-handler/morvenet with its mimeapps.list lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/native_host/native_host.h"

namespace uninstall_plan {

// --- Windows flavour ---
bool has_parent_component(std::string_view text);
bool is_windows_path(std::string_view text);
std::string normalize_separators(std::string_view text);
bool same_path(std::string_view a, std::string_view b);
bool command_runs_from_folder(std::string_view command, std::string_view folder);

// --- POSIX flavour ---
// Absolute, at least one non-empty component, no "..", no NUL.
bool is_posix_path(std::string_view text);
// The text without its trailing "/" (a lone "/" stays).
std::string strip_trailing_slashes(std::string_view text);
// Component by component, case-sensitive; false when `a` is empty or has "..".
bool same_posix_path(std::string_view a, std::string_view b);
// The command's program (leading white space and double quotes removed, up to the next
// double quote) has no ".." and the command text begins with `folder` + "/".
bool posix_command_runs_from_folder(std::string_view command, std::string_view folder);

// The six per-user host entries: the current host (chrome, edge, firefox), then the legacy one.
std::vector<native_host::HostRegistration> host_keys(const std::string& state_folder);

struct UninstallState {
  std::string state_folder;
  std::string install_folder;
  std::vector<std::pair<std::string, std::string>> run_values;   // name, command
  std::vector<std::pair<std::string, std::string>> autostart;    // file stem, Exec program
  std::vector<std::optional<std::string>> host_values;           // one per host_keys entry
  std::optional<std::string> url_command;                        // the URL entry's Exec program
};

struct DeleteKey {
  std::size_t host_entry;  // index into host_keys
  bool operator==(const DeleteKey&) const = default;
};
struct DeleteUrlScheme {
  bool operator==(const DeleteUrlScheme&) const = default;
};
struct DeleteRunValue {
  std::string name;
  bool operator==(const DeleteRunValue&) const = default;
};
struct DeleteAutostart {
  std::string stem;
  bool operator==(const DeleteAutostart&) const = default;
};
struct DeleteFolder {
  std::string path;
  bool operator==(const DeleteFolder&) const = default;
};
using PlanItem = std::variant<DeleteKey, DeleteUrlScheme, DeleteRunValue, DeleteAutostart, DeleteFolder>;
using UninstallPlan = std::vector<PlanItem>;

UninstallPlan build(const UninstallState& state);

}  // namespace uninstall_plan
