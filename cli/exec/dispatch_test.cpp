#include "cli/exec/dispatch.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace exec {
namespace {

TEST(AgentForExeName, MatchesShimAgentsByFileName) {
  const std::vector<std::string> names{"claude", "cursor-agent"};
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/s/claude", "claude"},
      {"/s/CLAUDE.EXE", "claude"},
      {"/s/Claude.exe", "claude"},
      {"C:\\Users\\u\\claude", std::nullopt},  // a Windows path is one odd Linux file name
      {"/s/cursor-agent", "cursor-agent"},
      {"/s/Cursor-Agent.Exe", "cursor-agent"},
      {"/s/claude.cmd", std::nullopt},
      {"/s/claude-code.exe", std::nullopt},
      {"/s/morvenet", std::nullopt},
      {"/s/morvenet.exe", std::nullopt},
      {"/s/gemini.exe", std::nullopt},
      {"/s/codex", std::nullopt},
      {"/s/.exe", std::nullopt},
      {"/s/claude.exe.exe", std::nullopt},
      {"/s/cl\xffude", std::nullopt},
      {"/claude/x", std::nullopt},
  };
  for (const auto& [exe, want] : cases) EXPECT_EQ(agent_for_exe_name(exe, names), want) << exe;
  EXPECT_EQ(agent_for_exe_name("/s/claude", std::vector<std::string>{"cursor-agent"}), std::nullopt);
}

TEST(JoinPathEntries, DropsEveryEntryNamingTheFolder) {
  struct Case {
    std::string path, folder, want;
  };
  const std::vector<Case> linux_cases = {
      {"/s:/t", "/s", "/t"},
      {"/s/:/t:/s//", "/s", "/t"},
      {"/t::/s:/u", "/s", "/t::/u"},
      {"/S:/t", "/s", "/S:/t"},        // Linux paths keep their case
      {" /s:/t", "/s", " /s:/t"},      // and their spaces
      {"/s", "/s", ""},
      {"", "/s", ""},
      {"/t:", "/s", "/t:"},
      {"/:/t", "/", "/:/t"},  // an entry that normalises to nothing names no folder
  };
  for (const auto& c : linux_cases) EXPECT_EQ(join_path_entries(c.path, c.folder), c.want) << c.path;

  const std::vector<Case> windows_cases = {
      {"C:\\x;;C:\\Users\\u\\AppData\\Local\\Morvenet\\bin\\;c:\\other", "C:\\Users\\u\\AppData\\Local\\Morvenet\\bin",
       "C:\\x;;c:\\other"},
      {"\"c:/users/u/appdata/local/morvenet/bin\";C:\\y", "C:\\Users\\u\\AppData\\Local\\Morvenet\\bin", "C:\\y"},
      {" C:\\S\\ ;C:\\y", "c:\\s", "C:\\y"},
      {"\\\\;C:\\y", "\\", "\\\\;C:\\y"},
  };
  for (const auto& c : windows_cases)
    EXPECT_EQ(join_path_entries(c.path, c.folder, launch::Profile::windows), c.want) << c.path;
}

}  // namespace
}  // namespace exec
