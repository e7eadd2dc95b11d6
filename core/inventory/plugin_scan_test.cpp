#include "core/inventory/plugin_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/inventory/test_tree.h"

namespace inventory {
namespace {

using testing::TempTree;

TEST(PluginRowsScan, ContainedFolderTable) {
  TempTree t;
  t.folder("plugins/cache/fmt");
  t.folder("elsewhere/x");
  fs::create_directory_symlink(t / "elsewhere", t / "plugins/cache/link");
  t.write("plugins/cache/file", "");
  struct Case {
    fs::path folder;
    bool want;
  };
  const std::vector<Case> cases = {
      {t / "plugins/cache/fmt", true},
      {t / "plugins", true},
      {fs::path((t / "plugins/cache/fmt").string() + "/"), true},
      {t / "plugins/cache/link", false},
      {t / "plugins/cache/link/x", false},
      {t / "plugins/cache/file", false},
      {t / "plugins/cache/absent", false},
      {t / "plugins/../elsewhere/x", false},
      {t / "elsewhere/x", false},
      {"plugins/cache/fmt", false},
      {fs::path(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_contained_folder(t / "plugins", c.folder), c.want) << c.folder;
}

TEST(PluginRowsScan, ClaudePluginsWithTheirFolders) {
  TempTree t;
  const fs::path plugins = t / "home/.claude/plugins";
  const std::string inside = (plugins / "cache/fmt").string();
  const std::string outside = (t / "elsewhere/fmt").string();
  t.write("home/.claude/plugins/installed_plugins.json",
          R"({"version":2,"plugins":{"fmt@Tools":[{"version":"1.0.0","scope":"user","installPath":")" + inside +
              R"("},{"scope":"project","installPath":")" + outside + R"("}],"solo":{"installPath":")" +
              (plugins / "absent").string() + R"("},"lint@other":{"installPath":")" + (plugins / "cache/lint").string() +
              R"("}}})");
  t.write("home/.claude/plugins/known_marketplaces.json",
          R"({"tools":{"source":{"source":"github","repo":"acme/claude-tools"}},"other":{"source":{"source":"git","repo":"x/y"}}})");
  t.write("home/.claude/plugins/cache/fmt/hooks/hooks.json", R"({"PostToolUse":[{"hooks":[{"command":"prettier --write"}]}]})");
  t.write("home/.claude/plugins/cache/fmt/.mcp.json", R"({"mcpServers":{"fmt-srv":{"command":"node"}}})");
  t.write("home/.claude/plugins/cache/fmt/skills/format/SKILL.md", "hi\n");
  t.write("home/.claude/plugins/cache/fmt/commands/a.md", "");
  t.write("home/.claude/plugins/cache/fmt/commands/b.MD", "");
  t.write("home/.claude/plugins/cache/fmt/commands/c.txt", "");
  t.write("elsewhere/fmt/hooks/hooks.json", R"({"Stop":[{"command":"x"}]})");
  // A plugin whose hooks folder is a link to elsewhere: not read.
  t.folder("home/.claude/plugins/cache/lint");
  fs::create_directory_symlink(t / "elsewhere/fmt/hooks", plugins / "cache/lint/hooks");

  const path_salt::PathSalt salt;
  const auto got = claude_plugin_assets(plugins, R"({"enabledPlugins":{"fmt@Tools":false,"solo":true}})", salt);
  ASSERT_EQ(got.plugins.size(), 4u);
  EXPECT_EQ(assets::write_plugin_row(got.plugins[0]),
            R"({"client":"claude-code","name":"fmt","marketplace":"Tools","marketplace_source":"github:acme/claude-tools",)"
            R"("version":"1.0.0","scope":"user","enabled":false,"has_hooks":true,"has_mcp":true,"skill_count":1,)"
            R"("command_count":1,"agent_count":0})");
  EXPECT_EQ(assets::write_plugin_row(got.plugins[1]),
            R"({"client":"claude-code","name":"fmt","marketplace":"Tools","marketplace_source":"github:acme/claude-tools",)"
            R"("scope":"project","enabled":false})");
  EXPECT_EQ(assets::write_plugin_row(got.plugins[2]),
            R"({"client":"claude-code","name":"lint","marketplace":"other","has_hooks":false,"has_mcp":false,)"
            R"("skill_count":0,"command_count":0,"agent_count":0})");
  EXPECT_EQ(assets::write_plugin_row(got.plugins[3]), R"({"client":"claude-code","name":"solo","enabled":true})");

  ASSERT_EQ(got.hooks.size(), 1u);
  EXPECT_EQ(assets::write_hook_row(got.hooks[0]),
            R"({"client":"claude-code","hook_event":"PostToolUse","hook_type":"command","source":"plugin",)"
            R"("command_name":"prettier","plugin_name":"fmt"})");
  ASSERT_EQ(got.mcp_servers.size(), 1u);
  EXPECT_EQ(got.mcp_servers[0].scope, "plugin");
  EXPECT_EQ(got.mcp_servers[0].plugin_name, "fmt");
  ASSERT_EQ(got.skills.size(), 1u);
  EXPECT_EQ(got.skills[0].plugin_marketplace_source, "github:acme/claude-tools");

  // Without settings, `enabled` is unknown; without the registry, nothing at all.
  EXPECT_EQ(claude_plugin_assets(plugins, std::nullopt, salt).plugins[3].enabled, std::nullopt);
  EXPECT_TRUE(claude_plugin_assets(t / "absent", std::nullopt, salt).plugins.empty());
}

TEST(PluginRowsScan, GeminiExtensions) {
  TempTree t;
  t.write("ext/b/gemini-extension.json", R"({"name":"beta","version":"0.2","mcpServers":{"s":{"command":"uvx","args":["srv"]}}})");
  t.write("ext/a/gemini-extension.json", R"({"name":"alpha"})");
  t.write("ext/c/gemini-extension.json", R"({"version":"1"})");
  t.folder("ext/d");
  const auto got = gemini_extension_assets(t / "ext", path_salt::PathSalt{});
  ASSERT_EQ(got.plugins.size(), 2u);
  EXPECT_EQ(assets::write_plugin_row(got.plugins[0]), R"({"client":"gemini-cli","name":"alpha","scope":"user","has_mcp":false})");
  EXPECT_EQ(assets::write_plugin_row(got.plugins[1]),
            R"({"client":"gemini-cli","name":"beta","version":"0.2","scope":"user","has_mcp":true})");
  ASSERT_EQ(got.mcp_servers.size(), 1u);
  EXPECT_EQ(got.mcp_servers[0].client, "gemini-cli");
  EXPECT_EQ(got.mcp_servers[0].plugin_name, "beta");
}

}  // namespace
}  // namespace inventory
