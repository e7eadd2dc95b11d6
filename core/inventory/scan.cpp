#include "core/inventory/scan.h"

#include <algorithm>

#include "core/assets/plugins.h"
#include "core/inventory/claude_config.h"
#include "core/inventory/mcp_files.h"
#include "core/inventory/readers.h"

namespace inventory {
namespace fs = std::filesystem;

namespace {

template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

template <class T>
void sort_unique(std::vector<T>& rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
}

// The entries of one MCP file of mcp_files.h in `folder`.
std::vector<InventoryMcp> mcp_file_rows(const McpFile& file, const fs::path& folder) {
  auto text = read_small_file(folder / file.path);
  if (!text) return {};
  return file.format == McpFileFormat::toml ? mcp_rows_from_toml(file.label, *text) : mcp_rows_from_json(file.label, *text);
}

bool has_parent_step(const fs::path& p) {
  return std::any_of(p.begin(), p.end(), [](const fs::path& part) { return part == ".."; });
}

}  // namespace

ScanFolders default_scan_folders(const fs::path& home, const std::optional<fs::path>& desktop) {
  return ScanFolders{home, desktop, home / ".config", std::nullopt, std::nullopt};
}

InventoryReply collect_assets(const fs::path& home, const std::optional<fs::path>& desktop) {
  return collect_assets(default_scan_folders(home, desktop));
}

InventoryReply collect_assets(const ScanFolders& f) {
  InventoryReply reply;
  const fs::path& home = f.home;
  const fs::path claude_json = f.claude_config_dir ? *f.claude_config_dir / ".claude.json" : home / ".claude.json";
  const fs::path claude_dir = f.claude_config_dir ? *f.claude_config_dir : home / ".claude";
  const fs::path codex_dir = f.codex_home ? *f.codex_home : home / ".codex";
  const fs::path plugins_dir = claude_dir / "plugins";

  // 1 and 2. Claude Code's user configuration, read once and reduced.
  std::optional<std::string> reduced;
  const ClaudeConfigRead config = read_claude_config(claude_json, scan_project_members());
  switch (config.outcome) {
    case ClaudeConfigRead::Outcome::absent: break;
    case ClaudeConfigRead::Outcome::too_large: reply.warnings.emplace_back(kWarningTooLarge); break;
    case ClaudeConfigRead::Outcome::unreadable: reply.warnings.emplace_back(kWarningUnreadable); break;
    case ClaudeConfigRead::Outcome::reduced: reduced = config.text; break;
  }

  // 3. The MCP files of the user's tools (mcp_files.h), and the JSON files only this scan
  // reads for MCP servers.
  const fs::path vscode_user = f.app_support / "Code/User";
  for (const McpFile& file : mcp_files::kAll) {
    switch (file.base) {
      case McpFileBase::home: append(reply.mcps, mcp_file_rows(file, home)); break;
      case McpFileBase::vscode_user: append(reply.mcps, mcp_file_rows(file, vscode_user)); break;
      case McpFileBase::claude_desktop:
        if (f.desktop) append(reply.mcps, mcp_file_rows(file, *f.desktop));
        break;
      case McpFileBase::project: break;  // step 5
    }
  }
  const std::pair<std::string_view, fs::path> json_files[] = {
      {"Claude Code", claude_json},
      {"Claude Code", claude_dir / "settings.json"},
      {"VS Code", vscode_user / "settings.json"},
  };
  for (const auto& [label, path] : json_files) {
    std::optional<std::string> text = same_path(path, claude_json) ? reduced : read_small_file(path);
    if (text) append(reply.mcps, mcp_rows_from_json(label, *text));
  }

  // 4. Codex's TOML file.
  if (auto text = read_small_file(codex_dir / "config.toml")) append(reply.mcps, mcp_rows_from_toml("Codex", *text));

  // 5. Claude Code's projects: the first 40 keys, used or not.
  const std::vector<std::string> projects = reduced ? claude_project_paths(*reduced) : std::vector<std::string>{};
  for (std::size_t i = 0; i < projects.size() && i < kMaxProjectKeys; ++i) {
    const fs::path folder(projects[i]);
    if (!is_existing_folder(folder)) continue;
    append(reply.mcps, mcp_file_rows(mcp_files::kClaudeProject, folder));
    collect_skills(folder / ".claude/skills", "Claude Code", SkillScope::project, last_component_text(folder),
                   std::nullopt, reply.skills);
  }

  // 6. Cursor's workspace folders.
  std::vector<fs::path> workspaces;
  for (const fs::path& entry : list_dir_sorted(f.app_support / "Cursor/User/workspaceStorage")) {
    if (workspaces.size() >= kMaxWorkspaceFolders) break;
    auto text = read_small_file(entry / "workspace.json");
    if (!text) continue;
    auto folder = workspace_folder(*text);
    if (!folder) continue;
    const fs::path path(*folder);
    if (!is_existing_folder(path) || same_path(path, home)) continue;
    if (std::any_of(workspaces.begin(), workspaces.end(), [&](const fs::path& w) { return same_path(w, path); })) continue;
    workspaces.push_back(path);
  }
  // A workspace keeps Cursor's files at the paths they have in the home folder.
  for (const fs::path& w : workspaces) {
    append(reply.mcps, mcp_file_rows(mcp_files::kCursor, w));
    append(reply.mcps, mcp_file_rows(mcp_files::kGrok, w));
  }

  // 7. Claude desktop extensions.
  if (f.desktop) {
    for (const fs::path& entry : list_dir_sorted(*f.desktop / "Claude Extensions")) {
      auto text = read_small_file(entry / "manifest.json");
      if (!text) continue;
      if (auto row = desktop_extension_row(last_component_text(entry), *text)) reply.mcps.push_back(std::move(*row));
    }
  }

  // 8. User skills.
  collect_skills(claude_dir / "skills", "Claude Code", SkillScope::user, std::nullopt, std::nullopt, reply.skills);
  collect_skills(codex_dir / "skills", "Codex", SkillScope::user, std::nullopt, std::nullopt, reply.skills);

  // 9. Claude Code plugins and their skills.
  if (auto text = read_small_file(plugins_dir / "installed_plugins.json")) {
    for (const assets::InstalledPluginEntry& entry : assets::installed_plugins(*text)) {
      if (!entry.install_path) continue;
      const fs::path install(*entry.install_path);
      if (!path_starts_with(install, plugins_dir) || has_parent_step(install) || !is_existing_folder(install)) continue;
      collect_skills(install / "skills", "Claude Code", SkillScope::plugin, std::nullopt, entry.name, reply.skills);
    }
    std::vector<InventoryPlugin> rows = claude_plugin_rows(*text);
    if (auto known = read_small_file(plugins_dir / "known_marketplaces.json")) {
      attach_marketplace_sources(rows, marketplace_source_map(read_marketplace_sources(*known)));
    }
    append(reply.plugins, std::move(rows));
  }

  // 10. IDE extensions.
  const std::pair<std::string_view, fs::path> ides[] = {
      {"VS Code", home / ".vscode/extensions"},
      {"Cursor", home / ".cursor/extensions"},
      {"Windsurf", home / ".windsurf/extensions"},
  };
  for (const auto& [label, folder] : ides) {
    for (const fs::path& entry : list_dir_sorted(folder)) {
      if (auto row = ide_extension_row(label, last_component_text(entry))) reply.plugins.push_back(std::move(*row));
    }
  }

  // 11. Final order, duplicates removed.
  sort_unique(reply.mcps);
  sort_unique(reply.plugins);
  sort_unique(reply.skills);
  return reply;
}

}  // namespace inventory
