#include "core/cli_detect/paths.h"

#include <gtest/gtest.h>

namespace cli_detect {
namespace {

TEST(CliDetectPaths, JoinSlashAndNames) {
  EXPECT_EQ(join_path(true, "C:\\Users\\u\\/", ".local/bin"), "C:\\Users\\u\\.local\\bin");
  EXPECT_EQ(join_path(false, "/home/u/", ".local/bin"), "/home/u/.local/bin");
  EXPECT_EQ(slash_path("C:\\A\\B", true), "c:/a/b");
  EXPECT_EQ(slash_path("C:\\A\\B", false), "C:/A/B");
  const struct {
    bool windows;
    const char* name;
    const char* normalised;
  } programs[] = {
      {true, "CODEX.CMD", "codex"}, {true, "Gemini.PS1", "gemini"}, {true, "a.exe.exe", "a.exe"},
      {true, ".exe", ""},           {false, "CODEX.CMD", "CODEX.CMD"}, {false, "codex", "codex"},
  };
  for (const auto& c : programs) EXPECT_EQ(normalise_program_name(c.windows, c.name), c.normalised) << c.name;
  const struct {
    const char* name;
    const char* normalised;
  } exes[] = {{".exe", ".exe"}, {"A.EXE", "a"}, {"Node", "node"}, {"x.cmd", "x.cmd"}, {"ÄB.exe", "Äb"}};
  for (const auto& c : exes) EXPECT_EQ(normalise_exe_name(c.name), c.normalised) << c.name;
  EXPECT_EQ(file_name_of("C:\\a/b\\codex.cmd"), "codex.cmd");
  EXPECT_EQ(file_name_of("codex"), "codex");
}

TEST(DesktopAppTests, PathUnder) {
  const struct {
    const char* child;
    const char* parent;
    bool under;
  } cases[] = {
      {"C:\\Users\\u\\AppData", "c:/users/u/", true},
      {"\\\\?\\C:\\a\\b", "C:\\a", true},
      {"c:/a/b", "c:/a", true},
      {"c:/a/b", "c:/a/", true},
      {"c:/ab", "c:/a", false},
      {"c:/a", "c:/a", false},
      {"c:/a/", "c:/a", false},
      {"c:/a//", "c:/a", false},
      {"c:/a/../b", "c:/a", false},
      {"c:/a/./b", "c:/a", false},
      {"c:/a/b", "", false},
      {"/opt/Cursor/resources/codex", "/opt/cursor", true},
  };
  for (const auto& c : cases) EXPECT_EQ(path_under(c.child, c.parent), c.under) << c.child << " " << c.parent;
}

TEST(DesktopAppTests, PathUnderExeFolder) {
  EXPECT_FALSE(path_under_exe_folder("C:\\x\\y.exe", "C:\\app.exe"));
  EXPECT_FALSE(path_under_exe_folder("C:\\x", "\\\\?\\C:\\app.exe"));
  EXPECT_FALSE(path_under_exe_folder("x", "app.exe"));
  EXPECT_TRUE(path_under_exe_folder("C:\\P\\App\\bin\\codex.exe", "C:\\P\\App\\app.exe"));
  EXPECT_FALSE(path_under_exe_folder("C:\\P\\Other\\codex.exe", "C:\\P\\App\\app.exe"));
  EXPECT_FALSE(path_under_exe_folder("/opt/x/codex", "/opt/app"));
  EXPECT_TRUE(path_under_exe_folder("/opt/app/bin/codex", "/opt/app/app"));
}

TEST(DesktopAppTests, Components) {
  const struct {
    const char* path;
    bool windowsapps;
    bool versioned;
  } cases[] = {
      {"C:\\Program Files\\WindowsApps\\x", true, false},
      {"C:\\u\\APP-1.2.3\\x.exe", false, true},
      {"C:\\u\\app-1.\\x.exe", false, true},
      {"C:\\u\\app-\\x.exe", false, false},
      {"C:\\u\\app-x1\\x.exe", false, false},
      {"C:\\u\\myapp-1\\x.exe", false, false},
      {"C:\\u\\app-1.2-beta\\x.exe", false, false},
      {"C:\\windowsappsx\\x", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_windowsapps_component(c.path), c.windowsapps) << c.path;
    EXPECT_EQ(has_versioned_app_component(c.path), c.versioned) << c.path;
  }
  EXPECT_TRUE(is_store_or_versioned_app_path(std::nullopt, true));
  EXPECT_FALSE(is_store_or_versioned_app_path(std::nullopt, false));
  EXPECT_TRUE(is_store_or_versioned_app_path(std::string("C:\\u\\app-2\\a.exe"), false));
  EXPECT_FALSE(is_store_or_versioned_app_path(std::string("C:\\u\\a.exe"), false));
}

TEST(DesktopAppTests, SameStorePackage) {
  const char* root = "C:\\Program Files\\WindowsApps\\";
  EXPECT_TRUE(same_store_package("C:\\Program Files\\WindowsApps\\Pkg_1.0_x64__abc\\h\\x.exe",
                                 "C:\\Program Files\\WindowsApps\\Pkg_1.0_x64__abc\\app.exe", root));
  EXPECT_FALSE(same_store_package("C:\\Program Files\\WindowsApps\\Pkg_1.0_x64__abc\\h\\x.exe",
                                  "C:\\Program Files\\WindowsApps\\Other_1.0_x64__abc\\app.exe", root));
  EXPECT_FALSE(same_store_package("C:\\Program Files\\WindowsApps\\\\x.exe", "C:\\Program Files\\WindowsApps\\y", root));
  EXPECT_FALSE(same_store_package("C:\\Elsewhere\\Pkg\\x.exe", "C:\\Elsewhere\\Pkg\\y.exe", root));
  EXPECT_FALSE(same_store_package("C:\\Program Files\\WindowsApps\\Pkg\\x.exe", "C:\\Program Files\\WindowsApps\\Pkg\\y.exe", ""));
}

}  // namespace
}  // namespace cli_detect
