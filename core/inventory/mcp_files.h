// The MCP configuration files of the AI tools that both scans read: the configuration scan
// of `get_inventory` (scan.h) and the asset scan of device sync (asset_scan.h). Each scan
// takes the paths, names and formats from here, so a file added to the list is found by
// both; mcp_files_test.cpp checks that both report the same files over one home folder.
//
// Files only one scan reads stay with that scan: Claude Code's user configuration and
// settings.json, Codex's config.toml (whose folders the configuration scan may take from the
// environment), VS Code's settings.json, Copilot's mcp-config.json and the machine-wide
// managed files.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace inventory {

enum class McpFileFormat : std::uint8_t { json, toml };

// The folder an MCP file's path is relative to.
enum class McpFileBase : std::uint8_t {
  home,            // the user's home folder
  vscode_user,     // VS Code's user folder: Code/User in the application-support base
  claude_desktop,  // the Claude desktop app's data folder, when the scan has one
  project,         // a project folder of Claude Code's configuration
};

struct McpFile {
  std::string_view tool;   // the client of the asset scan's rows
  std::string_view label;  // the app of the configuration scan's entries
  std::string_view scope;  // the scope of the asset scan's rows: "user" or "project"
  McpFileBase base;
  std::string_view path;  // relative to the base
  McpFileFormat format;
};

namespace mcp_files {

inline constexpr McpFile kClaudeDesktop{"claude-desktop", "Claude Desktop", "user", McpFileBase::claude_desktop,
                                        "claude_desktop_config.json", McpFileFormat::json};
inline constexpr McpFile kCursor{"cursor", "Cursor", "user", McpFileBase::home, ".cursor/mcp.json",
                                 McpFileFormat::json};
inline constexpr McpFile kGrok{"cursor", "Cursor", "user", McpFileBase::home, ".grok/config.toml",
                               McpFileFormat::toml};
inline constexpr McpFile kWindsurf{"windsurf", "Windsurf", "user", McpFileBase::home,
                                   ".codeium/windsurf/mcp_config.json", McpFileFormat::json};
inline constexpr McpFile kVsCode{"vscode", "VS Code", "user", McpFileBase::vscode_user, "mcp.json",
                                 McpFileFormat::json};
inline constexpr McpFile kGemini{"gemini-cli", "Gemini", "user", McpFileBase::home, ".gemini/settings.json",
                                 McpFileFormat::json};
inline constexpr McpFile kClaudeProject{"claude-code", "Claude Code", "project", McpFileBase::project, ".mcp.json",
                                        McpFileFormat::json};

inline constexpr std::array kAll = {kClaudeDesktop, kCursor, kGrok, kWindsurf, kVsCode, kGemini, kClaudeProject};

}  // namespace mcp_files
}  // namespace inventory
