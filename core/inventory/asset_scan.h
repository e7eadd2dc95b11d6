// The asset scan of device sync: how the user's AI tools are installed and configured, as
// six lists of rows (installations, MCP servers, plugins, skills, hooks, local models),
// in the order the steps below make them:
//
//   1 Claude Code: `.claude.json` (streamed, reduced), user and managed settings, project
//     `.mcp.json` files (the first 40 projects examined), managed MCP servers, the
//     installation;  2 Codex;  3 Gemini CLI;  4 GitHub Copilot CLI;  5 Cursor;
//   6 Claude Desktop;  7 VS Code and Windsurf;  8 hooks (user, managed, project, Gemini,
//   Codex notify, Cursor);  9 user skills;  10 Claude Code plugins;  11 Gemini extensions;
//   12 local runtimes and their models.
//
// The places besides the home folder come in as InventoryLocations (locations.h). Every
// source that is missing, too large or unreadable contributes nothing; the scan never
// fails. Managed (machine-wide) files are digested whole, streamed, but parsed only up to
// 8 MiB, like every other file. Programs are run only for their version (tool_version.h).
// The gate, the skill cache and the agent's locations are app/observe/inventory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/assets/hook_rows.h"
#include "core/assets/local_models.h"
#include "core/assets/mcp_servers.h"
#include "core/assets/plugins.h"
#include "core/assets/runtime_rows.h"
#include "core/assets/skill_rows.h"
#include "core/inventory/locations.h"
#include "core/rdl/path_salt.h"

namespace inventory {

struct InventoryRows {
  std::vector<assets::RuntimeRow> runtimes;
  std::vector<assets::McpServerRow> mcp_servers;
  std::vector<assets::PluginRow> plugins;
  std::vector<assets::SkillRow> skills;
  std::vector<assets::HookRow> hooks;
  std::vector<assets::LocalModelRow> local_models;
  bool operator==(const InventoryRows&) const = default;
};

// A machine-wide file: the SHA-256 of all its bytes (streamed) and its text when it is at
// most 8 MiB of valid UTF-8. Nothing when it is missing, not a regular file or unreadable.
struct ManagedFile {
  std::string sha256;
  std::optional<std::string> text;
};
std::optional<ManagedFile> read_managed_file(const fs::path& path);

// The first search folder's `name` that is a regular file with an execute bit once links
// are followed (a link to a folder or a dangling link is passed over); relative folders are
// never searched.
std::optional<fs::path> find_tool_binary(std::string_view name, const std::vector<fs::path>& folders);

// The steps above.
InventoryRows collect_rows(const fs::path& home, const InventoryLocations& locations, const path_salt::PathSalt& salt);

// The JSON object of the rows: {"agent_installations":[…],"mcp_servers":[…],"plugins":[…],
// "skills":[…],"hooks":[…],"local_models":[…]}, each row by its own writer.
std::string write_inventory_rows(const InventoryRows& rows);

}  // namespace inventory
