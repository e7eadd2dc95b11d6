// The readers of the AI tools' configuration files and the small path helpers they share.
//
// The AI tools keep their configuration in files the agent reads but does not own; every
// inventory reader goes through `read_small_file`, which fixes the limits: links followed,
// a regular file (checked on the opened descriptor, opened non-blocking so that a FIFO
// under a configuration name cannot stall a scan), at most 8,388,608 bytes, valid UTF-8.
// Claude Code's `.claude.json`, which can grow very large, has its own streamed reader in
// claude_config.h. The configuration scan that uses them is scan.h; the entries it builds
// are in mcp_entries.h and lists.h.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace inventory {

namespace fs = std::filesystem;

inline constexpr std::size_t kMaxSmallFileBytes = 8'388'608;

// The file's text, or nothing when it is missing, not a regular file (links followed),
// larger than kMaxSmallFileBytes, unreadable or not valid UTF-8.
std::optional<std::string> read_small_file(const fs::path& path);

// The folder's entries (files and folders alike) as full paths, sorted component by
// component; an entry that cannot be read is skipped, a missing or unreadable folder gives
// an empty list.
std::vector<fs::path> list_dir_sorted(const fs::path& folder);

// The Claude desktop app's data folder: below `local`, the packaged app's folder
// Packages/Claude_pzs8sxrjxfjjc/LocalCache/Roaming/Claude when it is a folder, else
// `roaming`/Claude, whether or not that exists.
fs::path pick_claude_desktop_dir(const fs::path& local, const fs::path& roaming);

// pick_claude_desktop_dir of the LocalAppData and RoamingAppData known folders; nothing
// when either is unknown.
std::optional<fs::path> claude_store_app_dir();

// The keys of the top-level object `projects` of a JSON text, in byte order; an empty list
// when the text does not parse or has no such object.
std::vector<std::string> claude_project_paths(std::string_view json_text);

// The folder an editor's "workspace.json" names: its string `folder` after "file://",
// percent-decoded, valid UTF-8 without NUL and beginning with "/"; otherwise nothing.
std::optional<std::string> workspace_folder(std::string_view json_text);

// False for an entry whose last component begins with "." (a hidden entry).
bool is_visible_entry(const fs::path& path);

// The last component of `path` as text (invalid UTF-8 replaced); empty when it has none
// (a root, or a path ending in "..").
std::string last_component_text(const fs::path& path);

// Paths compared component by component (empty and "." steps skipped, so a trailing
// separator does not count).
bool same_path(const fs::path& a, const fs::path& b);
bool path_starts_with(const fs::path& path, const fs::path& prefix);

// True when `path` is absolute and names an existing folder (links followed).
bool is_existing_folder(const fs::path& path);

}  // namespace inventory
