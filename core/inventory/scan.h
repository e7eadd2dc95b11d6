// The configuration scan behind `get_inventory`: reads the configuration files the AI
// tools keep in one user's profile and reports the MCP servers they declare, the Claude
// Code plugins and IDE AI extensions, the agent skills, and a warning when Claude Code's
// user configuration cannot be used. The files are read through readers.h and
// claude_config.h; the entries are built by mcp_entries.h and lists.h; the reply's JSON
// writer is reply.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/inventory/lists.h"
#include "core/inventory/mcp_entries.h"

namespace inventory {

inline constexpr std::size_t kMaxProjectKeys = 40;
inline constexpr std::size_t kMaxWorkspaceFolders = 40;
inline constexpr std::string_view kWarningTooLarge = "claude_config_too_large";
inline constexpr std::string_view kWarningUnreadable = "claude_config_unreadable";

struct InventoryReply {
  std::vector<InventoryMcp> mcps;
  std::vector<InventoryPlugin> plugins;
  std::vector<InventorySkill> skills;
  std::vector<std::string> warnings;
};

// The folders of one scan. Tests give them explicitly; the agent derives them from the
// known folders and the tools' environment (app/observe/inventory).
struct ScanFolders {
  std::filesystem::path home;
  // The Claude desktop app's data folder (inventory::claude_store_app_dir); none: no
  // desktop configuration and no desktop extensions.
  std::optional<std::filesystem::path> desktop;
  // The application-support base of VS Code and Cursor: the RoamingAppData folder.
  std::filesystem::path app_support;
  // Claude Code's configuration folder: `.claude.json`, `settings.json`, `skills` and
  // `plugins` are read in it instead of home/.claude.json and home/.claude/...
  std::optional<std::filesystem::path> claude_config_dir;
  // Codex's home: `config.toml` and `skills` are read in it instead of home/.codex.
  std::optional<std::filesystem::path> codex_home;
};

// home, the desktop folder, home/.config as application-support base, no overrides.
ScanFolders default_scan_folders(const std::filesystem::path& home,
                                 const std::optional<std::filesystem::path>& desktop = std::nullopt);

// The scan. Never fails: whatever cannot be read contributes nothing.
InventoryReply collect_assets(const ScanFolders& folders);
InventoryReply collect_assets(const std::filesystem::path& home, const std::optional<std::filesystem::path>& desktop);

}  // namespace inventory
