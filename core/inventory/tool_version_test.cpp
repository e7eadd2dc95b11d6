#include "core/inventory/tool_version.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>
#include <iterator>
#include <map>

#include "core/inventory/asset_scan.h"
#include "core/inventory/test_tree.h"

namespace inventory {
namespace {

using testing::TempTree;

// A program that prints `output` and appends a line to `counter` on each run.
fs::path script(const TempTree& t, std::string_view rel, std::string_view output, const fs::path& counter) {
  const fs::path p = t.write(rel, "#!/bin/sh\necho run >> '" + counter.native() + "'\nprintf '%s\\n' '" +
                                      std::string(output) + "'\n");
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

int runs_in(const fs::path& counter) {
  std::ifstream in(counter);
  return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

void set_mtime(const fs::path& p, long seconds) {
  const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(p.c_str(), times), 0);
}

TEST(ToolBinaries, FindsLinksAndFilesNotFoldersOrDanglingLinks) {
  TempTree t;
  const auto counter = t / "count";
  t.write("a/claude.cmd", "");
  t.write("a/claude.ps1", "");
  t.folder("b/claude");
  fs::create_directories(t / "c");
  fs::create_symlink(t / "missing", t / "c/claude");
  const auto target = script(t, "d/versions/2.1.3", "2.1.3 (Claude Code)", counter);
  fs::create_directories(t / "e");
  fs::create_symlink(target, t / "e/claude");
  t.write("f/claude", "");  // not executable
  const std::vector<fs::path> folders = {t / "a", t / "b", t / "c", t / "f", "e", t / "e"};
  EXPECT_EQ(find_tool_binary("claude", folders), t / "e/claude");
  EXPECT_EQ(find_tool_binary("claude", {t / "a", t / "b", t / "c"}), std::nullopt);
  // A relative folder is never searched, even when it holds the program.
  const fs::path cwd = fs::current_path();
  fs::current_path(t.root());
  EXPECT_EQ(find_tool_binary("claude", {"e"}), std::nullopt);
  fs::current_path(cwd);
}

TEST(ToolBinaries, VersionRunOnceUntilRewritten) {
  TempTree t;
  const auto counter = t / "count";
  const auto program = script(t, "bin/codex", "codex-cli 0.9.1", counter);
  set_mtime(program, 1'700'000'000);
  EXPECT_EQ(tool_version(program, t.root()), "0.9.1");
  EXPECT_EQ(tool_version(program, t.root()), "0.9.1");
  EXPECT_EQ(runs_in(counter), 1);
  script(t, "bin/codex", "v0.10.0", counter);
  set_mtime(program, 1'700'000'100);
  EXPECT_EQ(tool_version(program, t.root()), "0.10.0");
  EXPECT_EQ(runs_in(counter), 2);
  // A missing version is cached as well.
  const auto unknown = script(t, "bin/unknown", "unknown", counter);
  EXPECT_EQ(tool_version(unknown, t.root()), std::nullopt);
  EXPECT_EQ(tool_version(unknown, t.root()), std::nullopt);
  EXPECT_EQ(runs_in(counter), 3);
  EXPECT_EQ(tool_version("relative/codex", t.root()), std::nullopt);
}

TEST(ToolBinaries, ChildEnvironmentIsMinimal) {
  TempTree t;
  ::setenv("TARVIK_SECRET_FOR_TEST", "x", 1);
  const fs::path q = t.write("bin/env-lines", "#!/bin/sh\nenv | sort > '" + (t / "env").native() + "'\necho 3.0\n");
  fs::permissions(q, fs::perms::owner_all);
  EXPECT_EQ(tool_version(q, t.root()), "3.0");
  ::unsetenv("TARVIK_SECRET_FOR_TEST");
  std::ifstream in(t / "env");
  const std::string env((std::istreambuf_iterator<char>(in)), {});
  const std::string home = env.substr(0, env.find('\n'));
  ASSERT_TRUE(home.starts_with("HOME=")) << env;
  EXPECT_NE(home, "HOME=" + t.root().native()) << "the run's HOME is a folder of its own";
  EXPECT_EQ(env, home + "\nLC_ALL=C\nPATH=" + (t / "bin").native() +
                     ":/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin\nPWD=" + fs::current_path().native() + "\n");
}

// Every file below a folder with its content, to compare a home before and after.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string text;
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), {});
    }
    out[fs::relative(e.path(), root).native()] = text;
  }
  return out;
}

// A tool that writes into its HOME while it tells its version (as Gemini CLI writes its
// project list) leaves the user's home as it was; its own HOME is gone after the run.
TEST(ToolBinaries, VersionRunLeavesTheHomeAsItWas) {
  TempTree t;
  t.write("home/.gemini/settings.json", "{}");
  const fs::path home = t / "home";
  const fs::path seen = t / "seen-home";
  const fs::path p = t.write("bin/writes-home", "#!/bin/sh\nprintf '%s' \"$HOME\" > '" + seen.native() +
                                                    "'\nmkdir -p \"$HOME/.gemini\"\necho '{}' > \"$HOME/.gemini/projects.json.1.tmp\"\n"
                                                    "echo '{}' > \"$HOME/.gemini/settings.json\"\necho 0.72.0\n");
  fs::permissions(p, fs::perms::owner_all);
  const auto before = tree_of(home);
  EXPECT_EQ(tool_version(p, home), "0.72.0");
  EXPECT_EQ(tree_of(home), before);
  std::ifstream in(seen);
  const std::string scratch((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(scratch.empty());
  EXPECT_FALSE(fs::exists(scratch)) << scratch;
}

// A Volta shim finds the tool it stands for through VOLTA_HOME (by default ~/.volta of
// the real home); only programs below the user's ~/.volta get it.
TEST(ToolBinaries, VoltaShimsGetTheirFolder) {
  TempTree t;
  const fs::path home = t / "home";
  const std::string body = "#!/bin/sh\nprintf '1.0+%s\\n' \"${VOLTA_HOME:-none}\"\n";
  const fs::path shim = t.write("home/.volta/bin/claude", body);
  const fs::path other = t.write("home/bin/claude", body);
  fs::permissions(shim, fs::perms::owner_all);
  fs::permissions(other, fs::perms::owner_all);
  EXPECT_EQ(tool_version(shim, home), "1.0+" + (home / ".volta").native());
  EXPECT_EQ(tool_version(other, home), "1.0+none");
}

TEST(ToolBinaries, HangingProgramIsKilled) {
  TempTree t;
  const fs::path p = t.write("bin/hang", "#!/bin/sh\necho 1.0 >&2\nexec sleep 60\n");
  fs::permissions(p, fs::perms::owner_all);
  EXPECT_EQ(tool_version(p, t.root()), std::nullopt);
}

}  // namespace
}  // namespace inventory
