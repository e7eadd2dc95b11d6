#include "core/inventory/plugin_scan.h"

#include <system_error>

#include "core/inventory/lists.h"
#include "core/inventory/readers.h"
#include "core/inventory/skill_scan.h"

namespace inventory {
namespace {

bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

template <typename T>
void append(std::vector<T>& to, std::vector<T> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// The marketplaces with a GitHub source, by name as written.
MarketplaceSourceMap github_sources(const fs::path& plugins_folder) {
  MarketplaceSourceMap map;
  const auto text = read_small_file(plugins_folder / "known_marketplaces.json");
  if (!text) return map;
  for (const auto& pair : read_marketplace_sources(*text)) {
    if (auto entry = assets::github_marketplace_entry(pair)) map.insert_or_assign(entry->first, entry->second);
  }
  return map;
}

// Fills the facts that come from a usable install folder.
void add_folder_facts(const fs::path& folder, const assets::InstalledPluginEntry& entry, assets::PluginRow& row,
                      const path_salt::PathSalt& salt, PluginAssets& out) {
  std::vector<assets::HookRow> hooks;
  if (!is_link(folder / "hooks")) {
    if (const auto doc = read_json_file(folder / "hooks" / "hooks.json"))
      hooks = assets::hook_rows_from_settings("claude-code", "plugin", entry.name, hooks_root(*doc));
  }
  row.has_hooks = !hooks.empty();
  append(out.hooks, std::move(hooks));

  const auto mcp = read_small_file(folder / ".mcp.json");
  row.has_mcp = mcp.has_value();
  if (mcp) {
    append(out.mcp_servers,
           assets::mcp_rows_from_json(*mcp, assets::McpSourceContext{"claude-code", "plugin", {}, entry.name}, salt, {}));
  }

  auto skills = skill_rows("claude-code", "plugin", SkillPlugin{entry.name, entry.marketplace, row.marketplace_source},
                           salt, folder / "skills");
  row.skill_count = static_cast<std::uint32_t>(skills.size());
  append(out.skills, std::move(skills));
  row.command_count = count_markdown_files(folder / "commands");
  row.agent_count = count_markdown_files(folder / "agents");
}

}  // namespace

bool is_contained_folder(const fs::path& root, const fs::path& folder) {
  if (root.empty() || folder.empty() || !folder.is_absolute()) return false;
  for (const fs::path& part : folder)
    if (part == "..") return false;
  if (!path_starts_with(folder, root)) return false;
  // Every step from the root on must be a real folder.
  std::vector<fs::path> below;
  for (fs::path p = folder.lexically_normal(); !same_path(p, root); p = p.parent_path()) {
    if (p == p.parent_path()) return false;
    below.push_back(p);
  }
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec))) return false;
  for (const fs::path& p : below)
    if (!fs::is_directory(fs::symlink_status(p, ec))) return false;
  return true;
}

PluginAssets claude_plugin_assets(const fs::path& plugins_folder, const std::optional<std::string>& settings_text,
                                  const path_salt::PathSalt& salt) {
  PluginAssets out;
  const auto registry = read_small_file(plugins_folder / "installed_plugins.json");
  if (!registry) return out;
  const MarketplaceSourceMap sources = github_sources(plugins_folder);
  const std::map<std::string, bool> enabled =
      settings_text ? assets::enabled_plugins(*settings_text) : std::map<std::string, bool>{};
  for (const assets::InstalledPluginEntry& entry : assets::installed_plugins(*registry)) {
    assets::PluginRow row;
    row.client = "claude-code";
    row.name = entry.name;
    row.marketplace = entry.marketplace;
    if (entry.marketplace) row.marketplace_source = lookup_marketplace_source(sources, *entry.marketplace);
    row.version = entry.version;
    row.scope = entry.scope;
    if (const auto it = enabled.find(assets::plugin_key(entry)); it != enabled.end()) row.enabled = it->second;
    if (entry.install_path && is_contained_folder(plugins_folder, *entry.install_path))
      add_folder_facts(*entry.install_path, entry, row, salt, out);
    out.plugins.push_back(std::move(row));
  }
  return out;
}

PluginAssets gemini_extension_assets(const fs::path& extensions_folder, const path_salt::PathSalt& salt) {
  PluginAssets out;
  for (const fs::path& folder : list_subfolders(extensions_folder)) {
    const auto text = read_small_file(folder / "gemini-extension.json");
    if (!text) continue;
    const auto manifest = assets::summarize_extension_manifest(*text);
    if (!manifest) continue;
    assets::PluginRow row;
    row.client = "gemini-cli";
    row.name = manifest->name;
    row.version = manifest->version;
    row.scope = "user";
    row.has_mcp = manifest->has_mcp;
    if (manifest->has_mcp) {
      append(out.mcp_servers, assets::mcp_rows_from_json(
                                  *text, assets::McpSourceContext{"gemini-cli", "plugin", {}, manifest->name}, salt, {}));
    }
    out.plugins.push_back(std::move(row));
  }
  return out;
}

}  // namespace inventory
