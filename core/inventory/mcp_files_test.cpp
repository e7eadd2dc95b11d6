#include "core/inventory/mcp_files.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/inventory/asset_scan.h"
#include "core/inventory/scan.h"
#include "core/inventory/test_tree.h"

namespace inventory {
namespace {

using testing::TempTree;

// One home folder holding every MCP file of the list, each declaring one server of its own:
// both scans must find each file, under the tool, scope and app the list gives it.
TEST(McpFiles, BothScansFindEveryListedFile) {
  TempTree t;
  const fs::path desktop = t / "desktop";
  const fs::path vscode_user = t / ".config/Code/User";
  const fs::path project = t / "work/project";
  t.folder("work/project");
  t.write(".claude.json", R"({"projects":{")" + project.string() + R"(":{}}})");

  std::set<std::string> want_scan, want_assets;
  for (std::size_t i = 0; i < mcp_files::kAll.size(); ++i) {
    const McpFile& file = mcp_files::kAll[i];
    const std::string name = "server" + std::to_string(i);
    fs::path folder;
    switch (file.base) {
      case McpFileBase::home: folder = t.root(); break;
      case McpFileBase::vscode_user: folder = vscode_user; break;
      case McpFileBase::claude_desktop: folder = desktop; break;
      case McpFileBase::project: folder = project; break;
    }
    const std::string text = file.format == McpFileFormat::toml
                                 ? "[mcp_servers." + name + "]\ncommand = \"npx\"\n"
                                 : R"({"mcpServers":{")" + name + R"(":{"command":"npx"}}})";
    t.write(fs::relative(folder / file.path, t.root()).string(), text);
    want_scan.insert(std::string(file.label) + "/" + name);
    want_assets.insert(std::string(file.tool) + "/" + std::string(file.scope) + "/" + name);
  }

  std::set<std::string> scanned;
  for (const InventoryMcp& m : collect_assets(t.root(), desktop).mcps) scanned.insert(m.app + "/" + m.name);
  EXPECT_EQ(scanned, want_scan);

  InventoryLocations l;
  l.search_folders = {t / "bin"};
  l.claude_managed_folder = t / "etc/claude-code";
  l.codex_managed_file = t / "etc/codex/managed_config.toml";
  l.gemini_managed_file = t / "etc/gemini-cli/settings.json";
  l.vscode_user_folder = vscode_user;
  l.claude_desktop_folder = desktop;
  l.ollama_models_folder = t / ".ollama/models";
  std::set<std::string> assets_found;
  for (const auto& r : collect_rows(t.root(), l, path_salt::salt_from_bytes(std::string(64, 'a'))).mcp_servers)
    assets_found.insert(r.client + "/" + r.scope + "/" + r.name);
  EXPECT_EQ(assets_found, want_assets);
}

}  // namespace
}  // namespace inventory
