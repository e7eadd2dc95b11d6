// Plugin, IDE extension and skill lists.
#include "core/inventory/lists.h"

#include <gtest/gtest.h>

#include "core/inventory/reply.h"
#include "core/inventory/test_tree.h"

namespace inventory {
namespace {

using testing::TempTree;

std::string plugins_text(const std::vector<InventoryPlugin>& rows) {
  std::string out;
  for (const auto& r : rows) serialize_plugin_entry(out, r);
  return out;
}

TEST(InventoryLists, ClaudePluginRows) {
  struct Case {
    const char* name;
    const char* text;
    std::string want;
  };
  const Case cases[] = {
      {"two @ signs keep the rest", R"({"plugins":{"p@Market@Two":{"version":"1.0"}}})",
       R"({"name":"p","tool":"Claude Code","version":"1.0","marketplace":"market@two","marketplace_source":null})"},
      {"a key ending in @", R"({"plugins":{"p@":{}}})",
       R"({"name":"p","tool":"Claude Code","version":null,"marketplace":null,"marketplace_source":null})"},
      {"no @", R"({"plugins":{"Plain":[{"version":"2"},{"version":"3"}]}})",
       R"({"name":"Plain","tool":"Claude Code","version":"2","marketplace":null,"marketplace_source":null})"},
      {"empty array, version not a string", R"({"plugins":{"a":[],"b":{"version":2}}})",
       R"({"name":"a","tool":"Claude Code","version":null,"marketplace":null,"marketplace_source":null})"
       R"({"name":"b","tool":"Claude Code","version":null,"marketplace":null,"marketplace_source":null})"},
      {"plugins not an object", R"({"plugins":[]})", ""},
      {"the document itself does not count", R"({"a@m":{}})", ""},
      {"not json", "{", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(plugins_text(claude_plugin_rows(c.text)), c.want) << c.name;
}

TEST(InventoryLists, MarketplaceSources) {
  const char* known = R"({
    "Team-Tools": {"source": {"source": "github", "repo": "Acme/Claude-Plugins"}},
    "other": {"source": {"source": "GitHub", "repo": "x/y"}},
    "git": {"source": {"source": "git", "url": "https://example.com/r.git"}},
    "norepo": {"source": {"source": "github"}},
    "flat": {"source": "github"}
  })";
  const auto pairs = read_marketplace_sources(known);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"Team-Tools", "Acme/Claude-Plugins"}));
  const MarketplaceSourceMap map = marketplace_source_map(pairs);
  EXPECT_EQ(map, (MarketplaceSourceMap{{"team-tools", "github:acme/claude-plugins"}}));

  auto rows = claude_plugin_rows(R"({"plugins":{"a@TEAM-TOOLS":{},"b@other":{},"c":{}}})");
  attach_marketplace_sources(rows, map);
  EXPECT_EQ(plugins_text(rows),
            R"({"name":"a","tool":"Claude Code","version":null,"marketplace":"team-tools","marketplace_source":"github:acme/claude-plugins"})"
            R"({"name":"b","tool":"Claude Code","version":null,"marketplace":"other","marketplace_source":null})"
            R"({"name":"c","tool":"Claude Code","version":null,"marketplace":null,"marketplace_source":null})");

  // The other scan's lookup: exact first, else the single key equal ignoring case.
  const MarketplaceSourceMap asset_map = {{"Acme", "github:Acme/x"}, {"acme", "github:acme/y"}, {"Solo", "github:s/t"}};
  struct Case {
    const char* name;
    std::optional<std::string> want;
  };
  const Case cases[] = {{"acme", "github:acme/y"}, {"ACME", std::nullopt}, {"solo", "github:s/t"}, {"none", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(lookup_marketplace_source(asset_map, c.name), c.want) << c.name;
  EXPECT_TRUE(read_marketplace_sources("[]").empty());
  EXPECT_TRUE(read_marketplace_sources("nope").empty());
}

TEST(InventoryLists, IdeExtensionRows) {
  struct Case {
    const char* folder;
    std::string want;  // the row's JSON, or empty for none
  };
  const Case cases[] = {
      {"github.copilot-chat-0.22.1",
       R"({"name":"github.copilot-chat","tool":"VS Code","version":"0.22.1","marketplace":null,"marketplace_source":null})"},
      {"GitHub.Copilot-1.250.0-linux-x64",
       R"({"name":"github.copilot","tool":"VS Code","version":"1.250.0","marketplace":null,"marketplace_source":null})"},
      {"anthropic.claude-code",
       R"({"name":"anthropic.claude-code","tool":"VS Code","version":null,"marketplace":null,"marketplace_source":null})"},
      {"kilocode.kilo-code-4.0.0",
       R"({"name":"kilocode.kilo-code","tool":"VS Code","version":"4.0.0","marketplace":null,"marketplace_source":null})"},
      {"amazonwebservices.amazon-q-vscode-1.2.3",
       R"({"name":"amazonwebservices.amazon-q-vscode","tool":"VS Code","version":"1.2.3","marketplace":null,"marketplace_source":null})"},
      {"ms-python.python-2024.1.0", ""},
      {"acme.tool-3d-1.0.0", ""},  // cut at "-3": not on the list
      {"", ""},
  };
  for (const Case& c : cases) {
    auto r = ide_extension_row("VS Code", c.folder);
    std::string out;
    if (r) serialize_plugin_entry(out, *r);
    EXPECT_EQ(out, c.want) << c.folder;
  }
  EXPECT_EQ(ai_extension_ids().size(), 13u);
}

TEST(InventoryLists, SkillFolders) {
  TempTree t;
  t.write("skills/b-skill/SKILL.md", "# b");
  t.write("skills/a-skill/SKILL.md", "# a");
  t.write("skills/no-file/README.md", "");
  t.folder("skills/folder-named/SKILL.md");
  t.write("skills/plain-file", "");
  t.write("elsewhere/SKILL.md", "");
  std::filesystem::create_symlink(t / "elsewhere", t / "skills/linked");
  std::vector<InventorySkill> out;
  collect_skills(t / "skills", "Claude Code", SkillScope::project, std::string("proj"), std::nullopt, out);
  collect_skills(t / "missing", "Codex", SkillScope::user, std::nullopt, std::nullopt, out);
  std::string text;
  for (const auto& s : out) serialize_skill_entry(text, s);
  EXPECT_EQ(text, R"({"name":"a-skill","tool":"Claude Code","scope":"project","project":"proj","plugin":null})"
                  R"({"name":"b-skill","tool":"Claude Code","scope":"project","project":"proj","plugin":null})"
                  R"({"name":"linked","tool":"Claude Code","scope":"project","project":"proj","plugin":null})");
}

TEST(InventoryLists, RowOrder) {
  // Field by field; an absent value first; scope by its order, not its text.
  std::vector<InventorySkill> skills = {
      {"s", "Codex", SkillScope::plugin, std::nullopt, std::string("p")},
      {"s", "Codex", SkillScope::project, std::string("x"), std::nullopt},
      {"s", "Codex", SkillScope::user, std::nullopt, std::nullopt},
  };
  std::sort(skills.begin(), skills.end());
  EXPECT_EQ(skills[0].scope, SkillScope::user);
  EXPECT_EQ(skills[1].scope, SkillScope::project);
  std::vector<InventoryPlugin> plugins = {{"a", "VS Code", std::string("1"), std::nullopt, std::nullopt},
                                          {"a", "VS Code", std::nullopt, std::nullopt, std::nullopt},
                                          {"B", "VS Code", std::nullopt, std::nullopt, std::nullopt}};
  std::sort(plugins.begin(), plugins.end());
  EXPECT_EQ(plugins[0].name, "B");
  EXPECT_EQ(plugins[1].version, std::nullopt);
}

}  // namespace
}  // namespace inventory
