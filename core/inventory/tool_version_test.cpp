#include "core/inventory/tool_version.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>
#include <iterator>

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
  EXPECT_EQ(env, "HOME=" + t.root().native() + "\nLC_ALL=C\nPATH=" + (t / "bin").native() +
                     ":/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin\nPWD=" + fs::current_path().native() + "\n");
}

TEST(ToolBinaries, HangingProgramIsKilled) {
  TempTree t;
  const fs::path p = t.write("bin/hang", "#!/bin/sh\necho 1.0 >&2\nexec sleep 60\n");
  fs::permissions(p, fs::perms::owner_all);
  EXPECT_EQ(tool_version(p, t.root()), std::nullopt);
}

}  // namespace
}  // namespace inventory
