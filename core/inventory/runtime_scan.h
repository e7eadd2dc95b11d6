// The file-system half of the installation records: finding an AI tool's program in the
// program folders, showing paths relative to the home folder, the configuration files that
// exist, the managed file's digest, and the row built from them (the rules over texts are
// core/assets/runtime_rows.h). Running the program for its version belongs to the asset
// scan, which hands the version text in.
//
// A program counts as found when its path is a regular file or a symbolic link to one
// (npm's `bin` entries and Claude Code's `~/.local/bin/claude` are links on Linux); a
// dangling link, a link to a folder and a folder do not. The display path is the path as
// found, never resolved; only the install method looks through a link, at the display
// path of its target, so that `/usr/local/bin/codex` linking into npm's `node_modules` is
// "npm" and a link into `~/.local/share/claude/versions/` is "native".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/assets/runtime_rows.h"

namespace inventory {

namespace fs = std::filesystem;

struct FoundProgram {
  fs::path path;
  std::optional<std::string> version;
};

// True when `path` is a regular file, following links.
bool is_found_program(const fs::path& path);

// The first folder's `name` that is_found_program accepts (no extension is added).
std::optional<fs::path> find_agent_binary(std::string_view name, const std::vector<fs::path>& folders);

// The path text with "\" turned into "/" and the profile folder shown as "~".
std::string display_path(const fs::path& profile, const fs::path& path);

// The display paths of the candidates the file system has an entry for (links followed),
// in candidate order.
std::vector<std::string> existing_config_paths(const fs::path& profile, const std::vector<fs::path>& candidates);

// Lower-case hexadecimal SHA-256 of a managed file's bytes (64 characters).
std::string managed_file_sha256(std::string_view bytes);

// The install method of a found program: that of its resolved target's display path when
// the program is a link and the target gives one, else that of its own display path.
std::optional<std::string> program_install_method(const fs::path& profile, const fs::path& program);

// The row of one installation: display path, summary facts, version, the configuration
// files that exist and the managed file's digest.
assets::RuntimeRow build_runtime_row(const fs::path& profile, std::string_view runtime, const FoundProgram& program,
                                     const assets::AgentSettingsSummary& summary, const std::vector<fs::path>& candidates,
                                     const std::optional<std::string>& managed_sha256);

}  // namespace inventory
