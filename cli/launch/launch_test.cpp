#include "cli/launch/launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace launch {
namespace {

namespace fs = std::filesystem;

// A Windows machine as text: variables and the files that exist.
LaunchEnv windows_env(std::map<std::string, std::string> vars, std::set<std::string> files) {
  return LaunchEnv{[vars](std::string_view name) -> std::optional<std::string> {
                     auto it = vars.find(std::string(name));
                     if (it == vars.end()) return std::nullopt;
                     return it->second;
                   },
                   [files](const std::string& p) { return files.count(p) > 0; }};
}

const std::string kRefusalTail =
    " has a character cmd.exe would act on (one of \" % ! ^ & | < > or a line break). Not started: run the agent "
    "without Morvenet CLI, or pass the value another way (a file, an environment variable).";

TEST(WindowsProfile, FindsTheFirstFolderAndWritesTheExtensionAsPathextDoes) {
  auto env = windows_env({{"PATH", "C:\\a;C:\\b"}}, {"C:\\a\\claude.EXE", "C:\\b\\claude.CMD"});
  EXPECT_EQ(find_agent("claude", env, Profile::windows), "C:\\a\\claude.EXE");
  auto plan = build_launch_plan("claude", {"--print"}, env, Profile::windows);
  ASSERT_TRUE(plan);
  EXPECT_EQ(*plan, (LaunchPlan{"C:\\a\\claude.EXE", {"--print"}, std::nullopt}));
}

TEST(WindowsProfile, StartsScriptsThroughTheCommandProcessor) {
  auto env = windows_env({{"PATH", "C:\\b"}}, {"C:\\b\\claude.CMD", "C:\\Tools\\claude.cmd"});
  auto plan = build_launch_plan("claude", {"--print", "a b", "C:\\dir\\"}, env, Profile::windows);
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->program, "cmd.exe");
  EXPECT_TRUE(plan->arguments.empty());
  EXPECT_EQ(plan->raw_arguments, "/d /s /c \"\"C:\\b\\claude.CMD\" \"--print\" \"a b\" \"C:\\dir\\\\\"\"");

  // The Part's own example: a script named with its folder, two arguments.
  auto tools = build_launch_plan("C:\\Tools\\claude.cmd", {"--print", "a b"},
                                 windows_env({{"ComSpec", "C:\\Windows\\system32\\cmd.exe"}}, {"C:\\Tools\\claude.cmd"}),
                                 Profile::windows);
  ASSERT_TRUE(tools);
  EXPECT_EQ(tools->program, "C:\\Windows\\system32\\cmd.exe");
  EXPECT_EQ(tools->raw_arguments, "/d /s /c \"\"C:\\Tools\\claude.cmd\" \"--print\" \"a b\"\"");
}

TEST(WindowsProfile, RefusesScriptsWithCharactersCmdActsOn) {
  struct Case {
    const char* what;
    std::string path_var;
    std::set<std::string> files;
    std::vector<std::string> args;
    std::string message;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"percent in argument 1", "C:\\b", {"C:\\b\\claude.CMD"}, {"50%"}, "'claude' is a .cmd script; its argument 1"},
      {"line feed in argument 2", "C:\\b", {"C:\\b\\claude.CMD"}, {"ok", "a\nb"}, "'claude' is a .cmd script; its argument 2"},
      {"ampersand in the folder, before any argument", "C:\\R&D", {"C:\\R&D\\claude.BAT"}, {"%"},
       "'claude' is a .bat script; its path"},
      {"spaces are fine", "C:\\b", {"C:\\b\\claude.CMD"}, {"a b c"}, ""},
      {"a program is never refused", "C:\\b", {"C:\\b\\claude.EXE"}, {"50% & more"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto plan = build_launch_plan("claude", c.args, windows_env({{"PATH", c.path_var}}, c.files), Profile::windows);
    if (c.message.empty()) {
      EXPECT_TRUE(plan);
      continue;
    }
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message, c.message + kRefusalTail);
  }
}

TEST(WindowsProfile, SearchRules) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> vars;
    std::set<std::string> files;
    std::string name;
    std::optional<std::string> found;
  };
  const std::vector<Case> cases = {
      {"quoted entry searched without quotes", {{"PATH", "\"C:\\q\";C:\\b"}}, {"C:\\q\\claude.EXE"}, "claude",
       "C:\\q\\claude.EXE"},
      {"white-space entry skipped", {{"PATH", "   ;C:\\b"}}, {"claude.EXE", "C:\\b\\claude.EXE"}, "claude",
       "C:\\b\\claude.EXE"},
      {"a name ending in .cmd is tried as written first", {{"PATH", "C:\\b"}}, {"C:\\b\\x.Cmd", "C:\\b\\x.Cmd.COM"},
       "x.Cmd", "C:\\b\\x.Cmd"},
      {"then with each extension", {{"PATH", "C:\\b"}}, {"C:\\b\\x.Cmd.COM"}, "x.Cmd", "C:\\b\\x.Cmd.COM"},
      {"another extension is not tried bare", {{"PATH", "C:\\b"}}, {"C:\\b\\x.js"}, "x.js", std::nullopt},
      {"a name with a folder is never searched on PATH", {{"PATH", "C:\\b"}}, {"C:\\b\\d\\x.EXE"}, "d\\x",
       std::nullopt},
      {"a name with a folder is tried as written", {{"PATH", "C:\\b"}}, {"d/x.EXE"}, "d/x", "d/x.EXE"},
      {"PATHEXT of only a separator finds nothing", {{"PATH", "C:\\b"}, {"PATHEXT", ";"}}, {"C:\\b\\claude.EXE"},
       "claude", std::nullopt},
      {"empty PATHEXT is the default list", {{"PATH", "C:\\b"}, {"PATHEXT", ""}}, {"C:\\b\\claude.BAT"}, "claude",
       "C:\\b\\claude.BAT"},
      {"PathExt and Path are read too", {{"Path", "C:\\b\\"}, {"PathExt", ".PS1"}}, {"C:\\b\\claude.PS1"}, "claude",
       "C:\\b\\claude.PS1"},
      {"the current folder is not searched", {{"PATH", "C:\\b"}}, {"claude.EXE"}, "claude", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(find_agent(c.name, windows_env(c.vars, c.files), Profile::windows), c.found);
  }
}

TEST(WindowsProfile, EmptyComspecIsCmdExe) {
  auto plan = build_launch_plan("claude", {}, windows_env({{"PATH", "C:\\b"}, {"COMSPEC", ""}}, {"C:\\b\\claude.CMD"}),
                                Profile::windows);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->program, "cmd.exe");
  EXPECT_EQ(plan->raw_arguments, "/d /s /c \"\"C:\\b\\claude.CMD\"\"");
}

TEST(QuoteForCmd, DoublesOnlyTrailingBackslashes) {
  EXPECT_EQ(quote_for_cmd("C:\\dir\\"), "\"C:\\dir\\\\\"");
  EXPECT_EQ(quote_for_cmd("a\\b"), "\"a\\b\"");
  EXPECT_EQ(quote_for_cmd(""), "\"\"");
  EXPECT_EQ(quote_for_cmd("x\\\\"), "\"x\\\\\\\\\"");
}

TEST(LookupEnv, NameThenAlternativeThenLowerCase) {
  EXPECT_EQ(lookup_env(windows_env({{"PATH", "1"}, {"Path", "2"}}, {}), "PATH", "Path"), "1");
  EXPECT_EQ(lookup_env(windows_env({{"Path", "2"}, {"path", "3"}}, {}), "PATH", "Path"), "2");
  EXPECT_EQ(lookup_env(windows_env({{"path", "3"}}, {}), "PATH", "Path"), "3");
  EXPECT_EQ(lookup_env(windows_env({}, {}), "PATH", "Path"), std::nullopt);
}

// A folder tree for the Linux rules.
class LinuxLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/launch-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string file(const std::string& rel, const std::string& text, fs::perms mode) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    fs::permissions(p, mode);
    return p.string();
  }
  std::string dir(const std::string& rel) {
    fs::create_directories(root_ / rel);
    return (root_ / rel).string();
  }
  LaunchEnv env_with_path(const std::string& path) {
    LaunchEnv env = process_launch_env();
    env.variable = [path](std::string_view name) -> std::optional<std::string> {
      if (name == "PATH") return path;
      return std::nullopt;
    };
    return env;
  }

  fs::path root_;
};

constexpr fs::perms kExec = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
constexpr fs::perms kNoExec = fs::perms::owner_read | fs::perms::owner_write;

TEST_F(LinuxLookup, AcceptsExecutableRegularFilesOnly) {
  const std::string a = dir("a"), b = dir("b"), c = dir("c"), d = dir("d");
  file("a/claude", "data", kNoExec);
  dir("b/claude");
  const std::string found = file("c/claude", "#!/bin/sh\n", kExec);
  EXPECT_EQ(find_agent("claude", env_with_path(a + ":" + b + ":" + c)), found);
  EXPECT_EQ(find_agent("claude", env_with_path(a + ":" + b + ":" + d)), std::nullopt);
  // A trailing slash is not doubled.
  EXPECT_EQ(find_agent("claude", env_with_path(c + "/")), found);
  auto plan = build_launch_plan("claude", {"--version"}, env_with_path(a + ":" + c));
  ASSERT_TRUE(plan);
  EXPECT_EQ(*plan, (LaunchPlan{found, {"--version"}, std::nullopt}));
}

TEST_F(LinuxLookup, FindsAnNpmGlobalLinkToANodeScript) {
  const std::string script = file("prefix/lib/node_modules/@anthropic-ai/claude-code/cli.js",
                                  "#!/usr/bin/env node\nconsole.log('x')\n", kExec);
  const std::string bin = dir("prefix/bin");
  fs::create_symlink("../lib/node_modules/@anthropic-ai/claude-code/cli.js", bin + "/claude");
  EXPECT_EQ(find_agent("claude", env_with_path(bin)), bin + "/claude");
  // A link that points nowhere is no candidate.
  fs::create_symlink("missing.js", bin + "/gemini");
  EXPECT_EQ(find_agent("gemini", env_with_path(bin)), std::nullopt);
  (void)script;
}

TEST_F(LinuxLookup, NeverSearchesTheCurrentFolderThroughEmptyEntries) {
  const std::string here = dir("here");
  file("here/claude", "#!/bin/sh\n", kExec);
  const fs::path old = fs::current_path();
  fs::current_path(here);
  for (const char* path : {"", ":", "::", " : \t", "/nonexistent::"})
    EXPECT_EQ(find_agent("claude", env_with_path(path)), std::nullopt) << "'" << path << "'";
  // Listed explicitly, it is searched.
  EXPECT_EQ(find_agent("claude", env_with_path(".")), "./claude");
  // A name with a slash is tried as written, relative to the current folder.
  EXPECT_EQ(find_agent("./claude", env_with_path("")), "./claude");
  fs::current_path(old);
  // No PATH at all finds nothing.
  LaunchEnv none = process_launch_env();
  none.variable = [](std::string_view) { return std::optional<std::string>{}; };
  EXPECT_EQ(find_agent("claude", none), std::nullopt);
}

TEST_F(LinuxLookup, AnUnfoundNameGivesThePlanWithTheBareName) {
  auto plan = build_launch_plan("claude", {"-p", "x"}, env_with_path(dir("empty")));
  ASSERT_TRUE(plan);
  EXPECT_EQ(*plan, (LaunchPlan{"claude", {"-p", "x"}, std::nullopt}));
}

TEST_F(LinuxLookup, ShimVariantRefusesTheRunningExecutableUnderAnyName) {
  const std::string shims = dir("shims"), tools = dir("tools");
  const std::string self = file("shims/claude", "#!/bin/sh\n", kExec);
  const std::string real = file("tools/claude", "#!/bin/sh\n", kExec);
  fs::create_symlink(shims, root_ / "link");
  const std::string link = (root_ / "link").string();

  auto env = shim_launch_env(link + ":" + tools, self);
  EXPECT_EQ(find_agent("claude", env), real);
  EXPECT_EQ(find_agent("claude", shim_launch_env(link, self)), std::nullopt);
  // The variable lookup answers PATH in any case with the filtered text.
  EXPECT_EQ(env.variable("Path"), link + ":" + tools);
  // When the running executable cannot be made canonical, every candidate is accepted.
  EXPECT_EQ(find_agent("claude", shim_launch_env(link, root_ / "gone")), link + "/claude");
}

TEST_F(LinuxLookup, FixedVariantAnswersPathAndPathextOnly) {
  auto env = fixed_launch_env("/x", ".EXE");
  EXPECT_EQ(env.variable("path"), "/x");
  EXPECT_EQ(env.variable("PathExt"), ".EXE");
  EXPECT_EQ(env.variable("HOME"), std::nullopt);
}

TEST(ProcessVariable, NonUtf8ValuesCountAsAbsent) {
  ::setenv("LAUNCH_TEST_BAD", "\xff\xfe", 1);
  ::setenv("LAUNCH_TEST_GOOD", "ok", 1);
  EXPECT_EQ(process_variable("LAUNCH_TEST_BAD"), std::nullopt);
  EXPECT_EQ(process_variable("LAUNCH_TEST_GOOD"), "ok");
  EXPECT_EQ(process_launch_env().variable("LAUNCH_TEST_BAD"), std::nullopt);
  ::unsetenv("LAUNCH_TEST_BAD");
  ::unsetenv("LAUNCH_TEST_GOOD");
}

}  // namespace
}  // namespace launch
