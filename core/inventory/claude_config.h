// The streamed, reduced read of Claude Code's user configuration (`.claude.json`).
//
// The file can grow to hundreds of megabytes (it keeps every project's history), so it is
// never held whole: it is parsed as it is read through an 8,192-byte buffer, and only the
// top-level members `mcpServers`, `oauthAccount` and `projects` are kept, of each project
// only the members the caller names (the configuration scan keeps `mcpServers`, the asset
// scan `mcpServers` and `disabledMcpServers`). Everything else is skipped without being
// stored. The kept values are built under the strict reader's rules (duplicate names
// refused, depth at most 128) and bounded to 16 MiB of text; the result is their compact
// JSON text. The small-file reader and the other path helpers are in readers.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <set>
#include <string>
#include <string_view>

namespace inventory {

inline constexpr std::uint64_t kMaxClaudeConfigBytes = 536'870'912;
inline constexpr std::size_t kMaxClaudeConfigKeptBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kClaudeConfigBufferBytes = 8192;
inline constexpr std::size_t kClaudeConfigMaxDepth = 128;

using ProjectMembers = std::set<std::string, std::less<>>;

// The project members the configuration scan keeps, and those the asset scan keeps.
const ProjectMembers& scan_project_members();
const ProjectMembers& asset_project_members();

struct ClaudeConfigRead {
  enum class Outcome : std::uint8_t { absent, too_large, unreadable, reduced };
  Outcome outcome = Outcome::absent;
  std::string text;  // the reduced text, for `reduced`
};

// Reads and reduces the file at `path` (links followed; a regular file only). No file:
// absent; above kMaxClaudeConfigBytes, or kept values above kMaxClaudeConfigKeptBytes: too
// large; anything that is not one JSON object whose `projects` (when present) is an object
// of objects, or nested deeper than 128: unreadable.
ClaudeConfigRead read_claude_config(const std::filesystem::path& path,
                                    const ProjectMembers& project_members = scan_project_members());

// The reducer itself over a stream (read_claude_config hands it the file).
ClaudeConfigRead reduce_claude_config(std::istream& in, const ProjectMembers& project_members);
ClaudeConfigRead reduce_claude_config(std::string_view text, const ProjectMembers& project_members);

}  // namespace inventory
