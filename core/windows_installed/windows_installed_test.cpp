#include "core/windows_installed/windows_installed.h"

#include <gtest/gtest.h>

namespace windows_installed {
namespace {

using Opt = std::optional<std::string>;

TEST(ExePath, AbsoluteExecutables) {
  const std::pair<std::string, bool> cases[] = {
      {"C:\\App\\app.exe", true},     {"c:/app/APP.EXE", true},   {"\\\\server\\share\\a.exe", true},
      {"\\\\a.exe", true},            {"app.exe", false},         {"C:app.exe", false},
      {"C:\\App\\.exe", false},       {"C:\\App\\app.exe.bak", false}, {"%ProgramFiles%\\a.exe", false},
      {std::string("C:\\a\0.exe", 9), false}, {"", false},        {"\\", false},
  };
  for (const auto& [p, ok] : cases) EXPECT_EQ(is_absolute_exe_path(p), ok) << p;
}

TEST(ExePath, FromCommandTexts) {
  const std::pair<std::string, Opt> cases[] = {
      {"C:\\Program Files\\App\\app.exe,0", "C:\\Program Files\\App\\app.exe"},
      {"\"C:\\Program Files\\App\\app.exe\",0", "C:\\Program Files\\App\\app.exe"},
      {"  \" C:\\A\\a.exe \"  ", "C:\\A\\a.exe"},
      {"\"C:\\A\\a.exe", std::nullopt},
      {"C:\\App\\app.exe --flag", "C:\\App\\app.exe"},
      {"C:\\App\\app.exe.bak", std::nullopt},
      {"C:\\App.exe.d\\real.EXE", "C:\\App.exe.d\\real.EXE"},
      {"%ProgramFiles%\\App\\app.exe", std::nullopt},
      {"app.exe", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(exe_from_command(in), out) << in;
}

TEST(InstallFolder, Forms) {
  const std::pair<std::string, Opt> cases[] = {
      {"C:\\Program Files\\App\\", "C:\\Program Files\\App"},
      {" \"D:/Tools/X/\" ", "D:/Tools/X"},
      {"C:\\", std::nullopt},
      {"C:", std::nullopt},
      {"\\\\s", "\\\\s"},
      {"\\\\", std::nullopt},
      {"C:\\App\\app.exe", std::nullopt},
      {"%LOCALAPPDATA%\\App", std::nullopt},
      {"relative\\dir", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(install_folder(in), out) << in;
}

TEST(FolderCandidates, SortedFilteredAndCapped) {
  const std::vector<std::string> names = {"Update.exe", "squirrel.exe", "unins000.exe", "D.exe", "c.exe",
                                          "B.exe",      "readme.txt",   "sub\\x.exe"};
  EXPECT_EQ(folder_exe_candidates("C:\\Program Files\\App\\", names),
            (std::vector<std::string>{"C:\\Program Files\\App\\B.exe", "C:\\Program Files\\App\\c.exe",
                                      "C:\\Program Files\\App\\D.exe"}));
  std::vector<std::string> many;
  for (int i = 0; i < 12; ++i) many.push_back("t" + std::to_string(10 + i) + ".exe");
  const auto capped = folder_exe_candidates("C:\\X", many);
  ASSERT_EQ(capped.size(), 8u);
  EXPECT_EQ(capped.front(), "C:\\X\\t10.exe");
  EXPECT_EQ(folder_exe_candidates("relative", names), std::vector<std::string>{});
}

TEST(CliCandidates, SpellingsAndSightings) {
  const std::vector<std::string> folders = {"C:\\Bin", "c:/bin", "relative", "C:\\Tools"};
  const std::vector<std::string> names = {"claude", "codex", "a/b", "claude"};
  EXPECT_EQ(named_exe_candidates(folders, names),
            (std::vector<std::string>{"C:\\Bin\\claude.exe", "C:\\Bin\\codex.exe", "C:\\Tools\\claude.exe",
                                      "C:\\Tools\\codex.exe"}));
  EXPECT_EQ(npm_claude_candidates(folders, names),
            (std::vector<std::string>{"C:\\Bin\\node_modules\\@anthropic-ai\\claude-code\\bin\\claude.exe",
                                      "C:\\Tools\\node_modules\\@anthropic-ai\\claude-code\\bin\\claude.exe"}));
  EXPECT_TRUE(npm_claude_candidates(folders, {"codex"}).empty());
  std::set<std::string> seen;
  EXPECT_TRUE(first_sighting(seen, "C:\\ÄPP\\a.exe"));
  EXPECT_FALSE(first_sighting(seen, "c:/äpp/A.EXE"));
}

}  // namespace
}  // namespace windows_installed
