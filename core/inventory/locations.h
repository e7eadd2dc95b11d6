// Where the asset scan (asset_scan.h) looks besides the home folder: the folders that hold
// the AI tools' programs, the machine-wide managed settings of Claude Code, Codex and
// Gemini, VS Code's user folder, the local model runtimes, Claude Desktop's folder and
// Ollama's models folder; and whether one of the five tools whose managed settings the
// agent maintains is present for a user (`tool_present`).
//
// `default_locations` is the record every platform starts from (macOS folders, as the
// tools' installers lay them out there); `linux_locations` is this program's: no
// application bundles, the Linux managed files below /etc, the Linux runtimes' programs,
// and as program folders the default ones plus the command-line tool scan's candidate
// folders (core/cli_detect/folders.h), relative folders and the shims folder of the
// `morvenet` tool left out, so that no program found there is taken for an installation
// or run for its version; and the folders where Cursor's Linux builds lie (its .deb, a
// copy below /opt, AppImages).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/cli_detect/folders.h"

namespace inventory {

namespace fs = std::filesystem;

struct LocalRuntimeExe {
  std::string runtime;
  fs::path path;
  bool operator==(const LocalRuntimeExe&) const = default;
};

struct InventoryLocations {
  std::vector<fs::path> application_folders;
  std::vector<fs::path> search_folders;
  fs::path claude_managed_folder;
  fs::path codex_managed_file;
  fs::path gemini_managed_file;
  fs::path vscode_user_folder;
  std::vector<LocalRuntimeExe> local_runtimes;
  // The folders whose files may be desktop-app installations (Cursor's program or its
  // AppImages), in scan order.
  std::vector<fs::path> app_install_folders;
  std::optional<fs::path> claude_desktop_folder;
  std::optional<fs::path> ollama_models_folder;
  bool operator==(const InventoryLocations&) const = default;
};

// The default record for `home`; `path_env` is the PATH variable (none when unset). The
// Node versions of ~/.nvm/versions/node add their bin folders (sorted by name).
InventoryLocations default_locations(const fs::path& home, const std::optional<std::string>& path_env);

// What linux_locations needs besides the home folder.
struct LinuxInputs {
  cli_detect::SearchEnvironment search;         // the candidate folders' environment
  std::optional<std::string> path_env;          // PATH
  std::optional<std::string> ollama_models;     // OLLAMA_MODELS
  std::optional<std::string> gemini_system;     // GEMINI_CLI_SYSTEM_SETTINGS_PATH
  std::optional<fs::path> config_folder;        // RoamingAppData; none: home/.config
  std::optional<fs::path> claude_desktop_folder;  // inventory::claude_store_app_dir
  // The machine-wide folders, replaceable for tests.
  fs::path etc = "/etc";
  std::vector<fs::path> ollama_programs = {"/usr/local/bin/ollama", "/usr/bin/ollama"};
  fs::path ollama_service_models = "/usr/share/ollama/.ollama/models";
  // Cursor's .deb (and rpm) folder, copies unpacked below /opt and AppImages left in /opt;
  // the home's Applications and .local/bin folders follow them.
  std::vector<fs::path> app_install_folders = {"/usr/share/cursor", "/opt/Cursor", "/opt/cursor", "/opt"};
};

InventoryLocations linux_locations(const fs::path& home, const LinuxInputs& inputs);

// The asset scan's program folders: `first`, then `more`, each absolute folder once (byte
// for byte), without `excluded`'s folder (cli_scan::drop_excluded_folder).
std::vector<fs::path> program_folders(const std::vector<fs::path>& first, const std::vector<std::string>& more,
                                      const std::optional<std::string>& excluded);

enum class ManagedTool : std::uint8_t { claude_code = 0, codex = 1, gemini = 2, copilot = 3, cursor = 4 };

// True when one of the tool's entries directly in `home` exists (links followed, a file or
// a folder alike): Claude Code .claude or .claude.json; Codex .codex; Gemini .gemini;
// Copilot .copilot; Cursor .cursor or .grok. An unknown tool is absent.
bool tool_present(const fs::path& home, ManagedTool tool);
bool tool_present(const fs::path& home, std::uint8_t tool);

}  // namespace inventory
