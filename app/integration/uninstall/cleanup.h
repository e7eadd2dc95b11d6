// The clean-up mode that the uninstaller runs as the user:
//   tarvik_desktop --morvenet-uninstall-cleanup <install folder>
// It removes everything the agent and `morvenet` made for this user: the terminal shims and
// the PATH blocks (through `morvenet uninstall-shims` and `uninstall-path`, the tool beside
// the program), this installation's login item (autostart entry and Run value), the
// morvenet URL handler with its mimeapps.list lines, the per-user native-messaging keys
// with the manifest copies in the browsers' folders, the state folder, morvenet's CA, the
// agent's managed blocks in ~/.codex/config.toml (the user's own bytes restored when they
// were kept), the registry stand-in, the master key once nothing it protects is left, and
// the folders the two made when they are left empty. Every file and folder the user had
// stays.
//
// What the elevated apply put in place for every user (the agent's entries in the
// machine-wide managed files below /etc and the hook program below /opt) goes too when
// the clean-up runs as root: it runs the elevated helper's remove job. Without root it
// cannot, and says so: one line on standard error naming every such file that is left,
// and exit code 1.
//
// The install folder must be the folder of the running program, so the operand cannot
// steer the clean-up to another program's entries. Exit codes: 0 done, 1 a step failed
// (the later ones still ran) or machine-wide files are left, 64 refused arguments.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/integration/shims/shims.h"
#include "core/native_host/native_host.h"
#include "core/tool_config/tool_config.h"
#include "platform/error.h"

namespace autostart {

namespace fs = std::filesystem;

struct CleanupEnv {
  std::optional<std::string> program_path;  // the running program
  std::optional<fs::path> state_dir;
  std::optional<fs::path> autostart_dir;     // $XDG_CONFIG_HOME/autostart
  std::optional<fs::path> applications_dir;  // $XDG_DATA_HOME/applications
  std::vector<fs::path> mimeapps_lists;      // every mimeapps.list that may name the URL handler
  std::optional<fs::path> codex_config;      // ~/.codex/config.toml
  native_host::FolderRoots folder_roots;
  // morvenet beside the program, the folders its child environment names, and how it runs.
  std::optional<fs::path> cli_tool;
  std::optional<shims::UserFolders> tool_folders;
  std::function<std::optional<std::string>(const proc::Command&, std::chrono::nanoseconds)> run_tool;
  std::optional<fs::path> shims_dir;        // where morvenet keeps its shims
  std::optional<fs::path> cli_home;         // morvenet's own folder (~/.morvenet-cli), its CA inside
  std::optional<fs::path> registry_folder;  // the registry stand-in's current-user hive
  std::optional<fs::path> key_folder;       // the master key's folder
  // Folders the agent or morvenet made (folders_the_install_made), removed when the
  // clean-up leaves them empty, deepest first.
  std::vector<fs::path> made_folders;
  // The machine-wide part: where it lies, the remove job (set only when the process may
  // run it, i.e. as root; its exit code), and where the line naming what is left goes.
  std::optional<tool_config::MachineRoots> machine_roots;
  std::function<int()> remove_machine_wide;
  std::function<void(std::string_view)> tell;
};
CleanupEnv process_cleanup_env();

// The install folder of valid arguments, or none (exit code 64).
std::optional<std::string> parse_arguments(std::span<const std::string> args, const std::optional<std::string>& program);

int uninstall_cleanup(std::span<const std::string> args, const CleanupEnv& env);

// The machine-wide files of the agent's that are still in place below `roots`: each
// managed file that holds an entry or setting of the agent's (or exists and cannot be
// read), then the machine-wide hook program.
std::vector<fs::path> machine_wide_left(const tool_config::MachineRoots& roots);
int uninstall_cleanup(std::span<const std::string> args);

// The folders the agent or morvenet may make for this user on the way to their files,
// deepest first: the browsers' manifest folders and the browser folders above them, the
// agent's and morvenet's own, then the XDG folders themselves.
std::vector<fs::path> install_folder_candidates();

// Which folders the install made is told from a record in the state folder: at the
// agent's first start (no state folder yet) it lists the candidates that are missing then.
// The clean-up removes only those (and only when empty), so a folder the user had before,
// empty or not, stays.
inline constexpr std::string_view kMissingFoldersRecord = "folders-missing-at-first-start";
// At a start with no state folder: makes the state folder and writes the record naming
// which of `candidates` are missing. Nothing is done when the state folder exists.
platform::Status note_missing_folders(const fs::path& state_dir, std::span<const fs::path> candidates);
// The agent's start: note_missing_folders over install_folder_candidates.
void note_missing_folders_at_first_start();
// The candidates the record names, in their order; none without a readable record.
std::vector<fs::path> folders_the_install_made(const fs::path& state_dir, std::span<const fs::path> candidates);

// Deletes the folder and everything in it, one openat/unlinkat step at a time; a symbolic
// link is removed as a link, never followed. A missing folder counts as deleted.
bool delete_folder(const fs::path& folder);

// The desktop entry's text handles the morvenet URL scheme.
bool handles_morvenet_scheme(std::string_view entry_text);
// mimeapps.list text without `desktop_file` in its x-scheme-handler/morvenet lines (a line
// that names nothing else goes); none when nothing changes.
std::optional<std::string> without_url_handler(std::string_view text, std::string_view desktop_file);

}  // namespace autostart
