#include "core/inventory/asset_scan.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <functional>

#include "core/inventory/runtime_scan.h"
#include "core/inventory/test_tree.h"

namespace inventory {
namespace {

using testing::TempTree;

const path_salt::PathSalt kSalt = path_salt::salt_from_bytes(std::string(64, 'a'));

// Locations below the test tree only: nothing of the machine is read or run.
InventoryLocations test_locations(const TempTree& t) {
  InventoryLocations l;
  l.search_folders = {t / "bin"};
  l.claude_managed_folder = t / "etc/claude-code";
  l.codex_managed_file = t / "etc/codex/managed_config.toml";
  l.gemini_managed_file = t / "etc/gemini-cli/settings.json";
  l.vscode_user_folder = t / ".config/Code/User";
  l.local_runtimes = {{"ollama", t / "usr/bin/ollama"}, {"lm-studio", t / ".lmstudio/bin/lms"}};
  l.ollama_models_folder = t / ".ollama/models";
  return l;
}

std::vector<std::string> names(const std::vector<assets::McpServerRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.client + "/" + r.scope + "/" + r.name);
  return out;
}

fs::path program(const TempTree& t, std::string_view rel, std::string_view version) {
  const fs::path p = t.write(rel, "#!/bin/sh\necho '" + std::string(version) + "'\n");
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

TEST(AiInventoryScan, EmptyHomeGivesSixEmptyLists) {
  TempTree t;
  const InventoryRows rows = collect_rows(t.root(), test_locations(t), kSalt);
  EXPECT_EQ(rows, InventoryRows{});
  EXPECT_EQ(write_inventory_rows(rows),
            R"({"agent_installations":[],"mcp_servers":[],"plugins":[],"skills":[],"hooks":[],"local_models":[]})");
}

TEST(AiInventoryScan, OversizedClaudeJsonLeavesOtherSources) {
  TempTree t;
  {
    std::ofstream(t / ".claude.json") << R"({"mcpServers":{"big":{"command":"x"}}})";
  }
  ASSERT_EQ(::truncate((t / ".claude.json").c_str(), 600LL * 1024 * 1024), 0);  // sparse
  t.write(".codex/config.toml", "[mcp_servers.cx]\ncommand = \"npx\"\n");
  t.write(".gemini/settings.json", R"({"mcpServers":{"gm":{"httpUrl":"https://g.example.com/mcp"}}})");
  t.write(".cursor/mcp.json", R"({"mcpServers":{"cu":{"url":"https://c.example.com"}}})");
  t.write(".config/Code/User/mcp.json", R"({"servers":{"vs":{"command":"node"}}})");
  t.write(".codeium/windsurf/mcp_config.json", R"({"mcpServers":{"ws":{"command":"uvx"}}})");
  const auto rows = collect_rows(t.root(), test_locations(t), kSalt);
  EXPECT_EQ(names(rows.mcp_servers), (std::vector<std::string>{"codex-cli/user/cx", "gemini-cli/user/gm",
                                                                "cursor/user/cu", "vscode/user/vs", "windsurf/user/ws"}));
}

TEST(AiInventoryScan, ProjectServersAndTheirEnabledFlags) {
  TempTree t;
  const auto project = t.folder("work/app");
  const std::string p = project.native();
  t.write(".claude.json", R"({"oauthAccount":{},"mcpServers":{"u":{"command":"a"}},"projects":{")" + p +
                              R"(":{"mcpServers":{"on":{"command":"a"},"off":{"command":"b"}},"disabledMcpServers":["off"]},)"
                              R"("relative":{"mcpServers":{"r":{"command":"c"}}}}})");
  t.write(".claude/settings.json", R"({"enabledMcpjsonServers":["both","yes"],"disabledMcpjsonServers":["both"]})");
  t.write("work/app/.mcp.json", R"({"mcpServers":{"both":{"command":"x"},"yes":{"command":"y"},"none":{"command":"z"}}})");
  t.write("etc/claude-code/managed-mcp.json", R"({"mcpServers":{"corp":{"url":"https://mcp.example.com"}}})");
  const auto rows = collect_rows(t.root(), test_locations(t), kSalt);
  ASSERT_EQ(names(rows.mcp_servers),
            (std::vector<std::string>{"claude-code/user/u", "claude-code/local/off", "claude-code/local/on",
                                      "claude-code/local/r", "claude-code/project/both", "claude-code/project/none",
                                      "claude-code/project/yes", "claude-code/managed/corp"}));
  const auto& m = rows.mcp_servers;
  EXPECT_EQ(m[1].enabled, false);
  EXPECT_EQ(m[2].enabled, true);
  EXPECT_EQ(m[4].enabled, false);
  EXPECT_EQ(m[5].enabled, std::nullopt);
  EXPECT_EQ(m[6].enabled, true);
  EXPECT_EQ(m[7].enabled, std::nullopt);
}

TEST(AiInventoryScan, FortyOfFortyFiveProjectsExamined) {
  TempTree t;
  std::string projects;
  for (int i = 0; i < 45; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%02d", i);
    const auto folder = t.folder(name);
    t.write(std::string(name) + "/.mcp.json", std::string(R"({"mcpServers":{")") + name + R"(":{"command":"x"}}})");
    t.write(std::string(name) + "/.claude/settings.json", R"({"hooks":{"Stop":[{"hooks":[{"command":"h"}]}]}})");
    t.folder(std::string(name) + "/.claude/skills/s");
    projects += std::string(projects.empty() ? "" : ",") + "\"" + folder.native() + "\":{}";
  }
  t.write(".claude.json", "{\"projects\":{" + projects + "}}");
  const auto rows = collect_rows(t.root(), test_locations(t), kSalt);
  EXPECT_EQ(rows.mcp_servers.size(), 40u);
  EXPECT_EQ(rows.mcp_servers.back().name, "p39");
  EXPECT_EQ(rows.hooks.size(), 40u);
  EXPECT_EQ(rows.skills.size(), 40u);
}

TEST(AiInventoryScan, ManagedFilesDigestedWholeParsedUpToTheLimit) {
  TempTree t;
  program(t, "bin/claude", "2.1.3");
  program(t, "bin/codex", "0.9.1");
  // Not UTF-8: a digest, no summary.
  t.write("etc/claude-code/managed-settings.json", "{\"model\":\"\xff\"}");
  // Above 8 MiB: a digest, no servers.
  std::string big = "[mcp_servers.m]\ncommand = \"x\"\n" + std::string(9 * 1024 * 1024, '#') + "\n";
  t.write("etc/codex/managed_config.toml", big);
  t.write(".codex/config.toml", "model = \"o3\"\n");
  const auto rows = collect_rows(t.root(), test_locations(t), kSalt);
  ASSERT_EQ(rows.runtimes.size(), 2u);
  EXPECT_EQ(rows.runtimes[0].runtime, "claude-code");
  EXPECT_EQ(rows.runtimes[0].version, "2.1.3");
  ASSERT_TRUE(rows.runtimes[0].managed_settings_sha256);
  EXPECT_EQ(rows.runtimes[0].managed_settings_sha256->size(), 64u);
  EXPECT_FALSE(rows.runtimes[0].default_model);
  EXPECT_EQ(rows.runtimes[1].runtime, "codex-cli");
  EXPECT_EQ(rows.runtimes[1].managed_settings_sha256, managed_file_sha256(big));
  EXPECT_EQ(rows.runtimes[1].default_model, "o3");
  EXPECT_TRUE(rows.mcp_servers.empty());
  const auto m = read_managed_file(t / "etc/codex/managed_config.toml");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->text);
  EXPECT_FALSE(read_managed_file(t / "etc"));
  EXPECT_FALSE(read_managed_file(t / "absent"));
}

TEST(AiInventoryScan, InstallationsOfNpmAndTheNativeInstaller) {
  TempTree t;
  const auto claude = program(t, ".local/share/claude/versions/2.1.3", "2.1.3 (Claude Code)");
  fs::create_directories(t / ".local/bin");
  fs::create_symlink(claude, t / ".local/bin/claude");
  program(t, ".npm-global/lib/node_modules/@openai/codex/bin/codex.js", "codex-cli 0.9.1");
  fs::create_directories(t / ".npm-global/bin");
  fs::create_symlink("../lib/node_modules/@openai/codex/bin/codex.js", t / ".npm-global/bin/codex");
  t.write(".codex/config.toml", "");
  InventoryLocations l = test_locations(t);
  l.search_folders = {t / ".local/bin", t / ".npm-global/bin"};
  const auto rows = collect_rows(t.root(), l, kSalt);
  ASSERT_EQ(rows.runtimes.size(), 2u);
  EXPECT_EQ(assets::write_runtime_row(rows.runtimes[0]),
            R"({"runtime":"claude-code","version":"2.1.3","install_method":"native","binary_path":"~/.local/bin/claude",)"
            R"("telemetry_configured":false,"hooks_configured":false})");
  EXPECT_EQ(assets::write_runtime_row(rows.runtimes[1]),
            R"({"runtime":"codex-cli","version":"0.9.1","install_method":"npm","binary_path":"~/.npm-global/bin/codex",)"
            R"("config_paths":["~/.codex/config.toml"],"telemetry_configured":false,"hooks_configured":false})");
}

// Cursor's Linux builds: the .deb's program below /usr/share/cursor (its version in the
// Electron app's package.json), an AppImage in ~/Applications (its version in the name),
// the .deb's /usr/bin/cursor link and other files passed over; after Copilot's row.
TEST(AiInventoryScan, CursorInstallationsFromADebAndAnAppImage) {
  TempTree t;
  program(t, "bin/copilot", "GitHub Copilot CLI 1.0.102.");
  t.write("usr/share/cursor/cursor", "\x7f" "ELF");
  t.write("usr/share/cursor/resources/app/package.json", R"({"name":"cursor","version":"1.2.4"})");
  t.write("usr/share/cursor/cursor-tunnel", "x");
  t.folder("usr/bin");
  fs::create_symlink(t / "usr/share/cursor/cursor", t / "usr/bin/cursor");
  t.write("Applications/Cursor-1.3.0-x86_64.AppImage", "AI");
  t.write("Applications/Other-2.0.AppImage", "AI");
  t.write(".cursor/mcp.json", "{}");
  InventoryLocations l = test_locations(t);
  l.app_install_folders = {t / "usr/share/cursor", t / "usr/bin", t / "opt/Cursor", t / "Applications"};
  const auto rows = collect_rows(t.root(), l, kSalt);
  ASSERT_EQ(rows.runtimes.size(), 3u);
  EXPECT_EQ(assets::write_runtime_row(rows.runtimes[0]),
            R"({"runtime":"copilot-cli","version":"1.0.102","binary_path":"~/bin/copilot"})");
  EXPECT_EQ(assets::write_runtime_row(rows.runtimes[1]),
            R"({"runtime":"cursor","version":"1.2.4","binary_path":"~/usr/share/cursor/cursor",)"
            R"("config_paths":["~/.cursor/mcp.json"]})");
  EXPECT_EQ(assets::write_runtime_row(rows.runtimes[2]),
            R"({"runtime":"cursor","version":"1.3.0","binary_path":"~/Applications/Cursor-1.3.0-x86_64.AppImage",)"
            R"("config_paths":["~/.cursor/mcp.json"]})");
}

// Copilot CLI's settings file of either layout (config.json of older builds, settings.json
// of newer ones) is listed, in that order, before its MCP file.
TEST(AiInventoryScan, CopilotConfigurationFilesOfBothLayouts) {
  struct Case {
    std::vector<const char*> files;
    const char* paths;
  };
  const Case cases[] = {
      {{"config.json"}, R"(["~/.copilot/config.json"])"},
      {{"settings.json", "mcp-config.json"}, R"(["~/.copilot/settings.json","~/.copilot/mcp-config.json"])"},
      {{"mcp-config.json", "settings.json", "config.json"},
       R"(["~/.copilot/config.json","~/.copilot/settings.json","~/.copilot/mcp-config.json"])"},
  };
  for (const auto& c : cases) {
    TempTree t;
    program(t, "bin/copilot", "GitHub Copilot CLI 1.0.102.");
    for (const char* f : c.files) t.write(std::string(".copilot/") + f, "{}");
    const auto rows = collect_rows(t.root(), test_locations(t), kSalt);
    ASSERT_EQ(rows.runtimes.size(), 1u);
    EXPECT_EQ(assets::write_runtime_row(rows.runtimes[0]),
              std::string(R"({"runtime":"copilot-cli","version":"1.0.102","binary_path":"~/bin/copilot",)") +
                  R"("config_paths":)" + c.paths + "}")
        << c.paths;
  }
}

TEST(HooksSkillsPlugins, HookSourcesInOrder) {
  TempTree t;
  const auto project = t.folder("proj");
  t.write(".claude.json", "{\"projects\":{\"" + project.native() + "\":{}}}");
  t.write(".claude/settings.json", R"({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"audit.sh"}]}]}})");
  t.write("etc/claude-code/managed-settings.json", R"({"hooks":{"Stop":[{"hooks":[{"command":"/opt/corp/stop"}]}]}})");
  t.write("proj/.claude/settings.local.json", R"({"hooks":{"Stop":[{"command":"local"}]}})");
  t.write(".gemini/settings.json", R"({"nohooks":{}})");
  t.write(".codex/config.toml", "notify = [\"notify-send\", \"x\"]\n");
  t.write(".cursor/hooks.json", R"({"version":1,"hooks":{"afterFileEdit":[{"command":"fmt"}]}})");
  for (int i = 0; i < 60; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, ".grok/hooks/h%02d.JSON", i);
    t.write(name, R"({"beforeSubmit":[{"command":"g"}]})");
  }
  t.folder(".grok/hooks/dir.json");
  const auto rows = collect_rows(t.root(), test_locations(t), kSalt);
  ASSERT_EQ(rows.hooks.size(), 5u + 50u);
  const auto& h = rows.hooks;
  EXPECT_EQ(h[0].source, "user");
  EXPECT_EQ(h[0].command_name, "audit.sh");
  EXPECT_EQ(h[1].source, "managed");
  EXPECT_EQ(h[1].command_name, "stop");
  EXPECT_EQ(h[2].source, "project");
  EXPECT_EQ(h[3].client, "codex-cli");
  EXPECT_EQ(h[3].command_name, "notify-send");
  EXPECT_EQ(h[4].client, "cursor");
  EXPECT_EQ(h[4].hook_event, "afterFileEdit");
  EXPECT_EQ(h[5].hook_event, "beforeSubmit");
}

TEST(HooksSkillsPlugins, SkillsAndPlugins) {
  TempTree t;
  t.write(".claude/skills/review/SKILL.md", "review");
  t.write(".claude/skills/.x/SKILL.md", "hidden");
  t.write(".codex/skills/plan/SKILL.md", "plan");
  const auto plugin = t.folder(".claude/plugins/cache/mk/tool/1.0");
  t.write(".claude/plugins/installed_plugins.json",
          R"({"plugins":{"tool@mk":[{"version":"1.0","scope":"user","installPath":")" + plugin.native() + R"("}]}})");
  t.write(".claude/plugins/cache/mk/tool/1.0/skills/lint/SKILL.md", "lint");
  t.write(".claude/plugins/cache/mk/tool/1.0/.mcp.json", R"({"mcpServers":{"pm":{"command":"x"}}})");
  t.write(".gemini/extensions/ext/gemini-extension.json", R"({"name":"ext","version":"2","mcpServers":{"gx":{"command":"y"}}})");
  const auto rows = collect_rows(t.root(), test_locations(t), kSalt);
  ASSERT_EQ(rows.skills.size(), 3u);
  EXPECT_EQ(rows.skills[0].name, "review");
  EXPECT_EQ(rows.skills[1].client, "codex-cli");
  EXPECT_EQ(rows.skills[2].source, "plugin");
  EXPECT_EQ(rows.skills[2].plugin_name, "tool");
  ASSERT_EQ(rows.plugins.size(), 2u);
  EXPECT_EQ(rows.plugins[0].skill_count, 1u);
  EXPECT_EQ(rows.plugins[1].client, "gemini-cli");
  EXPECT_EQ(names(rows.mcp_servers), (std::vector<std::string>{"claude-code/plugin/pm", "gemini-cli/plugin/gx"}));
}

void set_mtime(const fs::path& path, std::int64_t secs) {
  const utimbuf times{static_cast<time_t>(secs), static_cast<time_t>(secs)};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

TEST(LocalModels, RuntimesThenOllamaThenLmStudio) {
  TempTree t;
  program(t, "usr/bin/ollama", "ollama version is 0.5.7");
  t.write(".lmstudio/bin/lms", "");
  const std::string manifest = R"({"layers":[{"size":100},{"size":23}],"config":{"size":4,"digest":"sha256:00"}})";
  for (const char* rel : {"registry.ollama.ai/library/llama3/8b", "registry.ollama.ai/team/llama3/8b",
                          "example-host/lib/llama3/8b"}) {
    const auto p = t.write(std::string(".ollama/models/manifests/") + rel, manifest);
    set_mtime(p, 1'718'000'000);
  }
  t.write(".lmstudio/models/pub/m/model-7B-Q4_K_M.gguf", "x");
  const auto rows = collect_rows(t.root(), test_locations(t), kSalt);
  ASSERT_EQ(rows.runtimes.size(), 2u);
  EXPECT_EQ(rows.runtimes[0].runtime, "ollama");
  EXPECT_EQ(rows.runtimes[0].version, "0.5.7");
  EXPECT_EQ(rows.runtimes[1].runtime, "lm-studio");
  EXPECT_FALSE(rows.runtimes[1].version);
  ASSERT_EQ(rows.local_models.size(), 4u);
  EXPECT_EQ(rows.local_models[0].model_name, "example-host/lib/llama3:8b");
  EXPECT_EQ(rows.local_models[1].model_name, "llama3:8b");
  EXPECT_EQ(rows.local_models[2].model_name, "team/llama3:8b");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows.local_models[i].size_bytes, 127u);
    EXPECT_EQ(rows.local_models[i].modified_at, "2024-06-10T06:13:20Z");
  }
  EXPECT_EQ(rows.local_models[3].runtime, "lm-studio");
}

}  // namespace
}  // namespace inventory

namespace inventory {
namespace {

TEST(AiInventoryScan, BadInputNeverEndsTheScan) {
  TempTree t;
  // Names that are not UTF-8, a FIFO under a configuration name, a file where a folder is
  // expected, a link loop, and a project key that is no path.
  t.write(std::string(".claude/skills/bad-\xff-name/SKILL.md"), "x");
  t.write(std::string(".grok/hooks/\xfe.json"), R"({"beforeSubmit":[{"command":"g"}]})");
  t.folder(".cursor");
  ASSERT_EQ(::mkfifo((t / ".cursor/mcp.json").c_str(), 0600), 0);
  t.write(".codex", "a file, not a folder");
  fs::create_directories(t / ".gemini");
  fs::create_symlink(t / ".gemini/loop", t / ".gemini/loop");
  fs::create_symlink(t / ".gemini/loop", t / ".gemini/settings.json");
  t.write(".claude.json", "{\"projects\":{\"\\u0000\":{},\"rel\":{},\"/nonexistent/x\":{}}}");
  InventoryLocations l = test_locations(t);
  l.search_folders = {t / ".codex", t / "missing", t / ".gemini/loop"};
  const auto rows = collect_rows(t.root(), l, kSalt);
  ASSERT_EQ(rows.skills.size(), 1u);
  EXPECT_EQ(rows.skills[0].name, "bad-\xef\xbf\xbd-name");
  EXPECT_EQ(rows.hooks.size(), 1u);
  EXPECT_TRUE(rows.mcp_servers.empty());
  EXPECT_TRUE(rows.runtimes.empty());
}

}  // namespace
}  // namespace inventory

namespace inventory {
namespace {

// Runs `count` as uid 65534 when the tests run as root (who reads every folder), else
// directly; the answer, or -1 when the child failed.
int as_other_user(const std::function<int()>& count) {
  if (::geteuid() != 0) return count();
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int n = count();
    (void)!::write(fds[1], &n, sizeof n);
    ::_exit(0);
  }
  ::close(fds[1]);
  int n = -1;
  if (::read(fds[0], &n, sizeof n) != sizeof n) n = -1;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return n;
}

TEST(AiInventoryScan, UnreadableFoldersLeaveTheRest) {
  TempTree t;
  fs::permissions(t.root(), fs::perms::all);  // the other user walks the tree
  t.write(".claude/skills/review/SKILL.md", "x");
  t.write(".codex/skills/plan/SKILL.md", "x");
  t.write(".claude/plugins/installed_plugins.json", R"({"plugins":{}})");
  t.write(".cursor/mcp.json", R"({"mcpServers":{"cu":{"url":"https://c.example.com"}}})");
  fs::permissions(t / ".claude/skills", fs::perms::none);
  fs::permissions(t / ".cursor", fs::perms::none);
  const InventoryLocations l = test_locations(t);
  const int found = as_other_user([&] {
    const auto rows = collect_rows(t.root(), l, kSalt);
    return static_cast<int>(rows.skills.size() * 10 + rows.mcp_servers.size());
  });
  fs::permissions(t / ".claude/skills", fs::perms::owner_all);
  fs::permissions(t / ".cursor", fs::perms::owner_all);
  EXPECT_EQ(found, 10);  // the Codex skill; no Claude skills and no Cursor servers
}

}  // namespace
}  // namespace inventory
