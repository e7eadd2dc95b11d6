// The plugin and skill lists of the `get_inventory` reply: Claude Code's installed plugins
// (with the GitHub source of their marketplace), the AI extensions installed in VS Code,
// Cursor and Windsurf, and the agent skills (folders holding a SKILL.md file). The MCP
// entries are mcp_entries.h; the scan that calls these readers is scan.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace inventory {

// Fields in declaration order: the JSON order and the sort order.
struct InventoryPlugin {
  std::string name;
  std::string tool;
  std::optional<std::string> version;
  std::optional<std::string> marketplace;
  std::optional<std::string> marketplace_source;
  auto operator<=>(const InventoryPlugin&) const = default;
};

enum class SkillScope : std::uint8_t { user, project, plugin };
std::string_view skill_scope_text(SkillScope s);

struct InventorySkill {
  std::string name;
  std::string tool;
  SkillScope scope = SkillScope::user;
  std::optional<std::string> project;
  std::optional<std::string> plugin;
  auto operator<=>(const InventorySkill&) const = default;
};

// Marketplace name to source text ("github:" and the repository).
using MarketplaceSourceMap = std::map<std::string, std::string>;

// The 13 IDE extension identifiers that give a row.
const std::vector<std::string_view>& ai_extension_ids();

// Appends one row per entry of `folder` (sorted) whose SKILL.md is a regular file.
void collect_skills(const std::filesystem::path& folder, std::string_view tool, SkillScope scope,
                    const std::optional<std::string>& project, const std::optional<std::string>& plugin,
                    std::vector<InventorySkill>& out);

// The rows of Claude Code's "installed_plugins.json", sorted; none for an unusable text.
std::vector<InventoryPlugin> claude_plugin_rows(std::string_view text);

// The (marketplace name, repository) pairs of "known_marketplaces.json" whose source is
// exactly "github", in key order.
std::vector<std::pair<std::string, std::string>> read_marketplace_sources(std::string_view text);
// (name lower-cased, "github:" and the repository lower-cased).
std::pair<std::string, std::string> lowercase_marketplace_entry(const std::pair<std::string, std::string>& pair);
MarketplaceSourceMap marketplace_source_map(const std::vector<std::pair<std::string, std::string>>& pairs);
// Sets each row's source from its marketplace, compared in lower case.
void attach_marketplace_sources(std::vector<InventoryPlugin>& rows, const MarketplaceSourceMap& map);
// The source of a marketplace name: the exact key, else the one key equal ignoring ASCII
// case (none or several such keys: nothing).
std::optional<std::string> lookup_marketplace_source(const MarketplaceSourceMap& map, std::string_view name);
std::optional<std::string> find_key_ignoring_case(const MarketplaceSourceMap& map, std::string_view name);

// The row of an IDE extension folder name when its identifier is on the AI extension list.
std::optional<InventoryPlugin> ide_extension_row(std::string_view label, std::string_view folder_name);

}  // namespace inventory
