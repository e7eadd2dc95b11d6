// The configuration scan over a profile tree, and the reply's JSON form.
#include "core/inventory/scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/inventory/claude_config.h"
#include "core/inventory/reply.h"
#include "core/inventory/test_tree.h"

namespace inventory {
namespace {

using testing::TempTree;

std::string reply_text(InventoryReply r) { return *serialize_inventory_reply(std::move(r)); }

std::vector<std::string> mcp_lines(const InventoryReply& r) {
  std::vector<std::string> out;
  for (const auto& m : r.mcps) {
    std::string s;
    serialize_mcp_entry(s, m);
    out.push_back(s);
  }
  return out;
}

bool has_mcp(const InventoryReply& r, std::string_view name, std::string_view app) {
  return std::any_of(r.mcps.begin(), r.mcps.end(), [&](const InventoryMcp& m) { return m.name == name && m.app == app; });
}

TEST(ConfigScan, EmptyProfileAndClaudeConfigWarnings) {
  TempTree t;
  EXPECT_EQ(reply_text(collect_assets(t.root(), std::nullopt)), R"({"mcps":[],"plugins":[],"skills":[],"warnings":[]})");
  EXPECT_EQ(reply_text(collect_assets(t / "no-such-home", t / "no-such-desktop")),
            R"({"mcps":[],"plugins":[],"skills":[],"warnings":[]})");

  struct Case {
    const char* name;
    std::function<void(const TempTree&)> make;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"too large",
       [](const TempTree& t) {
         const int fd = ::open((t / ".claude.json").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
         ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxClaudeConfigBytes + 1)), 0);
         ::close(fd);
       },
       {"claude_config_too_large"}},
      {"not json", [](const TempTree& t) { t.write(".claude.json", "{\"mcpServers\":"); }, {"claude_config_unreadable"}},
      {"a folder", [](const TempTree& t) { t.folder(".claude.json"); }, {"claude_config_unreadable"}},
      {"missing", [](const TempTree&) {}, {}},
  };
  for (const Case& c : cases) {
    TempTree home;
    c.make(home);
    // Other files still count.
    home.write(".cursor/mcp.json", R"({"mcpServers":{"c":{"command":"x"}}})");
    const InventoryReply r = collect_assets(home.root(), std::nullopt);
    EXPECT_EQ(r.warnings, c.warnings) << c.name;
    EXPECT_EQ(mcp_lines(r).size(), 1u) << c.name;
  }
}

TEST(ConfigScan, EveryLocationWithItsLabel) {
  TempTree t;
  const auto home = t.folder("home");
  const auto desktop = t.folder("desktop");
  const auto work = t.folder("work");
  t.write("home/.claude.json",
          R"({"mcpServers":{"fs":{"command":"npx","args":["-y","@Scope/Server-FS@1.2.3","/data"]}},"history":[1]})");
  t.write("home/.claude/settings.json", R"({"mcpServers":{"fs":{"command":"npx","args":["-y","@scope/server-fs"]}}})");
  t.write("home/.cursor/mcp.json", R"({"mcpServers":{"cur":{}}})");
  t.write("home/.codeium/windsurf/mcp_config.json", R"({"mcpServers":{"wind":{}}})");
  t.write("home/.config/Code/User/mcp.json", R"({"servers":{"code":{"type":"http","url":"https://api.githubcopilot.com/mcp/"}}})");
  t.write("home/.config/Code/User/settings.json", R"({"mcp":{"servers":{"code2":{}}}})");
  t.write("home/.gemini/settings.json", R"({"mcpServers":{"gem":{}}})");
  t.write("home/.codex/config.toml", "[mcp_servers.cx]\ncommand = 'x'\n");
  t.write("home/.grok/config.toml", "[mcp_servers.grok]\nurl = 'https://g.example.com'\n");
  t.write("home/Library/Application Support/Code/User/mcp.json", R"({"servers":{"mac":{}}})");
  t.write("desktop/claude_desktop_config.json", R"({"mcpServers":{"desk":{}}})");
  t.write("desktop/Claude Extensions/ant.dir.fs/manifest.json", R"({"name":"Filesystem"})");
  t.write("desktop/Claude Extensions/broken/manifest.json", "[]");
  t.write("home/.config/Cursor/User/workspaceStorage/a1/workspace.json",
          R"({"folder":"file://)" + work.string() + R"("})");
  t.write("home/.config/Cursor/User/workspaceStorage/a2/workspace.json",
          R"({"folder":"file://)" + work.string() + R"(/"})");  // the same folder again
  t.write("home/.config/Cursor/User/workspaceStorage/a3/workspace.json",
          R"({"folder":"file://)" + home.string() + R"("})");   // the profile itself
  t.write("home/.cursor/extensions/Anthropic.Claude-Code-2.0.1-linux-x64/package.json", "{}");
  t.write("home/.vscode/extensions/github.copilot-chat-0.22.1/package.json", "{}");
  t.write("home/.windsurf/extensions/ms-python.python-1.0.0/package.json", "{}");
  t.write("work/.cursor/mcp.json", R"({"mcpServers":{"ws":{"command":"uvx","args":["mcp-server-fetch"]}}})");
  t.write("work/.grok/config.toml", "[mcp_servers.wsgrok]\ncommand='x'\n");
  t.write("home/.mcp.json", R"({"mcpServers":{"home-project":{}}})");  // home is never a workspace

  const InventoryReply r = collect_assets(ScanFolders{home, desktop, home / ".config", std::nullopt, std::nullopt});
  EXPECT_TRUE(r.warnings.empty());
  const std::vector<std::string> want = {
      R"({"name":"Filesystem","transport":"local","app":"Claude Desktop","wire":"stdio","host":null,"package":null,"registry":null,"origin":"extension"})",
      R"({"name":"code","transport":"remote","app":"VS Code","wire":"http","host":"api.githubcopilot.com","package":null,"registry":null,"origin":null})",
      R"({"name":"code2","transport":"unknown","app":"VS Code","wire":"other","host":null,"package":null,"registry":null,"origin":null})",
      R"({"name":"cur","transport":"unknown","app":"Cursor","wire":"other","host":null,"package":null,"registry":null,"origin":null})",
      R"({"name":"cx","transport":"local","app":"Codex","wire":"stdio","host":null,"package":null,"registry":null,"origin":null})",
      R"({"name":"desk","transport":"unknown","app":"Claude Desktop","wire":"other","host":null,"package":null,"registry":null,"origin":null})",
      R"({"name":"fs","transport":"local","app":"Claude Code","wire":"stdio","host":null,"package":"@scope/server-fs","registry":"npm","origin":null})",
      R"({"name":"gem","transport":"unknown","app":"Gemini","wire":"other","host":null,"package":null,"registry":null,"origin":null})",
      R"({"name":"grok","transport":"remote","app":"Cursor","wire":"http","host":"g.example.com","package":null,"registry":null,"origin":null})",
      R"({"name":"wind","transport":"unknown","app":"Windsurf","wire":"other","host":null,"package":null,"registry":null,"origin":null})",
      R"({"name":"ws","transport":"local","app":"Cursor","wire":"stdio","host":null,"package":"mcp-server-fetch","registry":"pypi","origin":null})",
      R"({"name":"wsgrok","transport":"local","app":"Cursor","wire":"stdio","host":null,"package":null,"registry":null,"origin":null})",
  };
  EXPECT_EQ(mcp_lines(r), want);  // the same server in two Claude Code files is listed once
  std::string plugins;
  for (const auto& p : r.plugins) serialize_plugin_entry(plugins, p);
  EXPECT_EQ(plugins,
            R"({"name":"anthropic.claude-code","tool":"Cursor","version":"2.0.1","marketplace":null,"marketplace_source":null})"
            R"({"name":"github.copilot-chat","tool":"VS Code","version":"0.22.1","marketplace":null,"marketplace_source":null})");

  // Without the desktop folder: no desktop rows at all.
  const InventoryReply no_desktop = collect_assets(ScanFolders{home, std::nullopt, home / ".config", {}, {}});
  EXPECT_FALSE(has_mcp(no_desktop, "desk", "Claude Desktop"));
  EXPECT_FALSE(has_mcp(no_desktop, "Filesystem", "Claude Desktop"));
  EXPECT_EQ(no_desktop.mcps.size(), want.size() - 2);
}

TEST(ConfigScan, ServersDifferingInOneFieldAreListedTwice) {
  TempTree t;
  t.write(".claude.json", R"({"mcpServers":{"fs":{"command":"npx","args":["pkg-a"]}}})");
  t.write(".claude/settings.json", R"({"mcpServers":{"fs":{"command":"npx","args":["pkg-b"]}}})");
  const InventoryReply r = collect_assets(t.root(), std::nullopt);
  ASSERT_EQ(r.mcps.size(), 2u);
  EXPECT_EQ(r.mcps[0].package, "pkg-a");
  EXPECT_EQ(r.mcps[1].package, "pkg-b");
}

TEST(ConfigScan, FiftyProjectsVisitFortyKeys) {
  TempTree t;
  const auto home = t.folder("home");
  std::string projects;
  for (int i = 0; i < 50; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "p%02d", i);
    const std::string folder = (t / name).string();
    // Every fifth project folder is missing; its key still counts against the forty.
    if (i % 5 != 4) {
      t.write(std::string(name) + "/.mcp.json", std::string(R"({"mcpServers":{"m-)") + name + R"(":{}}})");
      t.write(std::string(name) + "/.claude/skills/sk/SKILL.md", "");
    }
    if (!projects.empty()) projects += ',';
    projects += "\"" + folder + R"(":{"mcpServers":{"s-)" + name + R"(":{}},"history":["x"]})";
  }
  projects += R"(,"relative/path":{},"/!no-such-folder":{})";
  t.write("home/.claude.json", "{\"projects\":{" + projects + "}}");
  const InventoryReply r = collect_assets(home, std::nullopt);
  int declared = 0, project_files = 0;
  for (const auto& m : r.mcps) {
    if (m.name.starts_with("s-")) ++declared;
    if (m.name.starts_with("m-")) ++project_files;
  }
  EXPECT_EQ(declared, 50);       // all that the configuration declares
  // The first 40 keys in byte order are "/!no-such-folder" and p00 to p38, 7 of which are
  // missing: 32 project files and 32 project skills.
  EXPECT_EQ(project_files, 32);
  EXPECT_EQ(r.skills.size(), 32u);
  EXPECT_TRUE(has_mcp(r, "m-p38", "Claude Code"));
  EXPECT_FALSE(has_mcp(r, "m-p40", "Claude Code"));
  EXPECT_FALSE(has_mcp(r, "m-p41", "Claude Code"));
  EXPECT_EQ(r.skills.front().project, "p00");
}

TEST(ConfigScan, SkillsAndPlugins) {
  TempTree t;
  const auto home = t.folder("home");
  t.write("home/.claude/skills/review/SKILL.md", "");
  t.write("home/.claude/skills/notes/README.md", "");
  t.write("home/.codex/skills/plan/SKILL.md", "");
  t.write("home/.claude/plugins/cache/tools/skills/lint/SKILL.md", "");
  t.write("outside/skills/evil/SKILL.md", "");
  t.write("home/.claude/plugins/cache/x/skills/dotdot/SKILL.md", "");
  const std::string plugins_dir = (home / ".claude/plugins").string();
  t.write("home/.claude/plugins/installed_plugins.json",
          R"({"version":2,"plugins":{)"
          R"("tools@Team":[{"version":"1.2.0","installPath":")" + plugins_dir + R"(/cache/tools"}],)"
          R"("outside@team":[{"version":"0.1","installPath":")" + (t / "outside").string() + R"("}],)"
          R"("dots@team":[{"installPath":")" + plugins_dir + R"(/cache/../cache/x"}],)"
          R"("missing@team":[{"installPath":")" + plugins_dir + R"(/cache/gone"}]}})");
  t.write("home/.claude/plugins/known_marketplaces.json", R"({"team":{"source":{"source":"github","repo":"Acme/Tools"}}})");
  const InventoryReply r = collect_assets(home, std::nullopt);
  std::string skills;
  for (const auto& s : r.skills) serialize_skill_entry(skills, s);
  EXPECT_EQ(skills, R"({"name":"lint","tool":"Claude Code","scope":"plugin","project":null,"plugin":"tools"})"
                    R"({"name":"plan","tool":"Codex","scope":"user","project":null,"plugin":null})"
                    R"({"name":"review","tool":"Claude Code","scope":"user","project":null,"plugin":null})");
  std::string plugins;
  for (const auto& p : r.plugins) serialize_plugin_entry(plugins, p);
  EXPECT_EQ(plugins,
            R"({"name":"dots","tool":"Claude Code","version":null,"marketplace":"team","marketplace_source":"github:acme/tools"})"
            R"({"name":"missing","tool":"Claude Code","version":null,"marketplace":"team","marketplace_source":"github:acme/tools"})"
            R"({"name":"outside","tool":"Claude Code","version":"0.1","marketplace":"team","marketplace_source":"github:acme/tools"})"
            R"({"name":"tools","tool":"Claude Code","version":"1.2.0","marketplace":"team","marketplace_source":"github:acme/tools"})");
}

TEST(ConfigScan, ToolFoldersFromTheEnvironmentAndNonRegularFiles) {
  TempTree t;
  const auto home = t.folder("home");
  t.write("claude-config/.claude.json", R"({"mcpServers":{"moved":{}}})");
  t.write("claude-config/settings.json", R"({"mcpServers":{"moved-settings":{}}})");
  t.write("claude-config/skills/moved-skill/SKILL.md", "");
  t.write("codex-home/config.toml", "[mcp_servers.codex-moved]\ncommand='x'\n");
  t.write("codex-home/skills/codex-skill/SKILL.md", "");
  t.write("home/.claude.json", R"({"mcpServers":{"not-read":{}}})");
  t.write("xdg/Code/User/mcp.json", R"({"servers":{"xdg-code":{}}})");
  // A FIFO under a configuration name is passed over without blocking the scan.
  t.folder("home/.gemini");
  ASSERT_EQ(::mkfifo((t / "home/.gemini/settings.json").c_str(), 0600), 0);
  const InventoryReply r = collect_assets(ScanFolders{home, std::nullopt, t / "xdg", t / "claude-config", t / "codex-home"});
  std::vector<std::string> names;
  for (const auto& m : r.mcps) names.push_back(m.app + "/" + m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Codex/codex-moved", "Claude Code/moved", "Claude Code/moved-settings",
                                             "VS Code/xdg-code"}));
  std::vector<std::string> skills;
  for (const auto& s : r.skills) skills.push_back(s.tool + "/" + s.name);
  EXPECT_EQ(skills, (std::vector<std::string>{"Codex/codex-skill", "Claude Code/moved-skill"}));  // by name
}

TEST(ConfigScan, ReplyWriter) {
  InventoryReply r;
  r.mcps.push_back(InventoryMcp{"a\"b", McpTransport::remote, "VS Code", McpWire::ws, std::string("h.example.com"),
                                std::nullopt, std::nullopt, McpOrigin::project});
  r.skills.push_back(InventorySkill{"s", "Codex", SkillScope::plugin, std::nullopt, std::string("p")});
  r.warnings.emplace_back(kWarningUnreadable);
  EXPECT_EQ(reply_text(std::move(r)),
            R"({"mcps":[{"name":"a\"b","transport":"remote","app":"VS Code","wire":"ws","host":"h.example.com","package":null,"registry":null,"origin":"project"}],)"
            R"("plugins":[],"skills":[{"name":"s","tool":"Codex","scope":"plugin","project":null,"plugin":"p"}],)"
            R"("warnings":["claude_config_unreadable"]})");
}

}  // namespace
}  // namespace inventory
