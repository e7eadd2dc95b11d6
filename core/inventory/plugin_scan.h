// The plugin records of the asset scan: Claude Code's installed plugins (from
// `plugins/installed_plugins.json`, the known marketplaces and the user settings'
// `enabledPlugins`) and Gemini's extensions, together with the hooks, MCP servers and
// skills the plugins ship. The record types and their text readers are core/assets
// (plugins.h, hook_rows.h, mcp_servers.h, skill_rows.h); the skill folder walk is
// skill_scan.h.
//
// A plugin's install folder is used only when it lies inside the plugins folder (no ".."
// step) and neither it nor a folder between them is a symbolic link; otherwise the row is
// still reported, without its hooks, MCP and counts. A plugin's `hooks` folder that is a
// link is not read either, so nothing outside the tool's folders is read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/assets/hook_rows.h"
#include "core/assets/mcp_servers.h"
#include "core/assets/plugins.h"
#include "core/assets/skill_rows.h"
#include "core/rdl/path_salt.h"

namespace inventory {

namespace fs = std::filesystem;

struct PluginAssets {
  std::vector<assets::PluginRow> plugins;
  std::vector<assets::HookRow> hooks;
  std::vector<assets::McpServerRow> mcp_servers;
  std::vector<assets::SkillRow> skills;
};

// The plugins of Claude Code's `plugins_folder` (home/.claude/plugins, or `plugins` of
// CLAUDE_CONFIG_DIR); `settings_text` is the user's settings.json when it could be read.
// Nothing when installed_plugins.json cannot be read.
PluginAssets claude_plugin_assets(const fs::path& plugins_folder, const std::optional<std::string>& settings_text,
                                  const path_salt::PathSalt& salt);

// One row per subfolder of `extensions_folder` (~/.gemini/extensions) whose
// gemini-extension.json has a name, with the MCP servers it declares (scope "plugin").
PluginAssets gemini_extension_assets(const fs::path& extensions_folder, const path_salt::PathSalt& salt);

// True when `folder` is an existing folder inside `root` (or `root` itself), reached
// without a ".." step and without a symbolic link from `root` on.
bool is_contained_folder(const fs::path& root, const fs::path& folder);

}  // namespace inventory
