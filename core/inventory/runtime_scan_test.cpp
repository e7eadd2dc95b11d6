#include "core/inventory/runtime_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/inventory/test_tree.h"

namespace inventory {
namespace {

using testing::TempTree;

void link(const fs::path& target, const fs::path& at) {
  fs::create_directories(at.parent_path());
  fs::create_symlink(target, at);
}

// The program lookup counts a regular file and a link to one; nothing else.
TEST(RuntimeRowFiles, FoundProgramTable) {
  TempTree t;
  t.write("bin/file", "x");
  t.folder("bin/folder");
  link(t / "bin/file", t / "bin/link-to-file");
  link(t / "bin/folder", t / "bin/link-to-folder");
  link(t / "bin/missing", t / "bin/dangling");
  link(t / "bin/link-to-file", t / "bin/link-to-link");
  struct Case {
    std::string_view name;
    bool found;
  };
  const std::vector<Case> cases = {{"file", true},    {"link-to-file", true}, {"link-to-link", true},
                                   {"folder", false}, {"link-to-folder", false}, {"dangling", false},
                                   {"absent", false}};
  for (const Case& c : cases) EXPECT_EQ(is_found_program(t / "bin" / c.name), c.found) << c.name;
  EXPECT_FALSE(is_found_program(fs::path()));
}

TEST(RuntimeRowFiles, FindAgentBinaryTakesTheFirstFolderThatHasIt) {
  TempTree t;
  t.folder("a/claude");  // a folder of that name does not count
  link(t / "nowhere", t / "b/claude");
  t.write("c/claude", "#!/bin/sh\n");
  t.write("d/claude", "#!/bin/sh\n");
  EXPECT_EQ(find_agent_binary("claude", {t / "a", fs::path(), t / "b", t / "c", t / "d"}), t / "c/claude");
  EXPECT_EQ(find_agent_binary("codex", {t / "a", t / "c"}), std::nullopt);
}

TEST(RuntimeRowFiles, DisplayPathsAndExistingConfigFiles) {
  TempTree t;
  const fs::path home = t / "home/dev";
  t.write("home/dev/.claude.json", "{}");
  t.folder("home/dev/.claude/settings.json");  // any entry counts
  link(home / ".claude.json", home / "linked.json");
  link(home / "missing", home / "dangling.json");
  t.write("etc/managed-settings.json", "{}");
  EXPECT_EQ(display_path(home, home / "bin/claude"), "~/bin/claude");
  EXPECT_EQ(display_path(fs::path(home.string() + "/"), home), "~");
  EXPECT_EQ(display_path("C:\\Users\\dev", "C:\\Users\\dev\\bin\\claude.exe"), "~/bin/claude.exe");
  EXPECT_EQ(existing_config_paths(home, {home / ".claude.json", home / "absent", home / ".claude/settings.json",
                                         home / "linked.json", home / "dangling.json", t / "etc/managed-settings.json"}),
            (std::vector<std::string>{"~/.claude.json", "~/.claude/settings.json", "~/linked.json",
                                      display_path(home, t / "etc/managed-settings.json")}));
  EXPECT_EQ(managed_file_sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(managed_file_sha256(std::string("\xff\x00", 2)).size(), 64u);
}

// The display path is the link as found; the install method looks at its target.
TEST(RuntimeRowFiles, InstallMethodThroughLinks) {
  TempTree t;
  const fs::path home = t / "home/dev";
  t.write("home/dev/.local/share/claude/versions/2.0.14", "elf");
  link(home / ".local/share/claude/versions/2.0.14", home / ".local/bin/claude");
  t.write("usr/local/lib/node_modules/@openai/codex/bin/codex.js", "js");
  link("../lib/node_modules/@openai/codex/bin/codex.js", t / "usr/local/bin/codex");
  t.write("usr/local/bin/gemini", "plain file");
  t.write("opt/tools/gem", "elf");
  link(t / "opt/tools/gem", home / ".npm-global/bin/gem");
  struct Case {
    fs::path program;
    std::optional<std::string> method;
  };
  const std::vector<Case> cases = {
      {home / ".local/bin/claude", "native"},
      {t / "usr/local/bin/codex", "npm"},
      {t / "usr/local/bin/gemini", std::nullopt},
      // The target gives no method: the link's own display path decides.
      {home / ".npm-global/bin/gem", "npm"},
  };
  for (const Case& c : cases) EXPECT_EQ(program_install_method(home, c.program), c.method) << c.program;

  assets::AgentSettingsSummary summary;
  summary.auth_method = "subscription";
  summary.allowed_tools = std::vector<std::string>{};
  const auto row = build_runtime_row(home, "claude-code", FoundProgram{home / ".local/bin/claude", "2.0.14"}, summary,
                                     {home / ".claude.json", home / ".claude/settings.json"}, std::nullopt);
  EXPECT_EQ(assets::write_runtime_row(row),
            R"({"runtime":"claude-code","version":"2.0.14","install_method":"native","binary_path":"~/.local/bin/claude",)"
            R"("auth_method":"subscription","allowed_tools":[]})");
  const auto codex = build_runtime_row(home, "codex-cli", FoundProgram{t / "usr/local/bin/codex", std::nullopt},
                                       assets::AgentSettingsSummary{}, {}, std::string(64, 'f'));
  EXPECT_EQ(codex.install_method, "npm");
  EXPECT_EQ(codex.binary_path, (t / "usr/local/bin/codex").string());
  EXPECT_EQ(codex.managed_settings_sha256, std::string(64, 'f'));
}

}  // namespace
}  // namespace inventory
