#include "app/integration/uninstall/plan.h"

#include <gtest/gtest.h>

namespace uninstall_plan {
namespace {

TEST(UninstallPathTests, WindowsFlavour) {
  struct Case {
    std::string text;
    bool windows;
  };
  const Case paths[] = {{"C:\\", false},         {"C:\\\\/", false}, {"C:\\Program Files", true}, {"c:/a", true},
                        {"\\\\server\\share", false}, {"Program Files\\x", false}, {"C:\\a\\..\\b", false},
                        {std::string("C:\\a\0b", 6), false}, {"1:\\a", false}};
  for (const auto& c : paths) EXPECT_EQ(is_windows_path(c.text), c.windows) << c.text;
  EXPECT_EQ(normalize_separators("C:/Program Files/MORVENET//"), "c:\\program files\\morvenet");
  EXPECT_TRUE(same_path("C:/Users/Ä/x.json", "c:\\users\\ä\\X.JSON"));
  EXPECT_FALSE(same_path("", ""));
  EXPECT_FALSE(same_path("C:\\a\\..\\b", "C:\\a\\..\\b"));
  struct Run {
    std::string command;
    std::string folder;
    bool inside;
  };
  const Run runs[] = {
      {"\"C:\\Program Files\\Morvenet\\tarvik_desktop.exe\"", "c:/program files/morvenet", true},
      {"  \"C:\\Program Files\\MorvenetOld\\tarvik_desktop.exe\"", "C:\\Program Files\\Morvenet", false},
      {"\"C:\\Program Files\\Morvenet\\..\\Evil\\x.exe\"", "C:\\Program Files\\Morvenet", false},
      {"C:\\Other\\app.exe --start", "C:\\Program Files\\Morvenet", false},
      {"\"C:\\Program Files\\Morvenet\\x.exe\"", "Program Files\\Morvenet", false},
  };
  for (const auto& r : runs) EXPECT_EQ(command_runs_from_folder(r.command, r.folder), r.inside) << r.command;
}

TEST(UninstallPathTests, PosixFlavour) {
  struct Case {
    std::string text;
    bool posix;
  };
  const Case paths[] = {{"/", false}, {"//", false}, {"/opt", true}, {"opt/x", false}, {"/opt/../x", false},
                        {std::string("/o\0x", 4), false}, {"", false}};
  for (const auto& c : paths) EXPECT_EQ(is_posix_path(c.text), c.posix) << c.text;
  EXPECT_TRUE(same_posix_path("/a//b/", "/a/b"));
  EXPECT_FALSE(same_posix_path("/a/B", "/a/b"));  // case-sensitive
  EXPECT_FALSE(same_posix_path("a/b", "/a/b"));
  struct Run {
    std::string command;
    std::string folder;
    bool inside;
  };
  const Run runs[] = {
      {"/opt/Morvenet/tarvik_desktop", "/opt/Morvenet/", true},
      {"\"/opt/Morvenet/tarvik_desktop\" --hidden", "/opt/Morvenet", true},
      {"/opt/MorvenetOld/tarvik_desktop", "/opt/Morvenet", false},
      {"/opt/morvenet/tarvik_desktop", "/opt/Morvenet", false},
      {"/opt/Morvenet/../x/evil", "/opt/Morvenet", false},
      {"/opt/Morvenet/tarvik_desktop", "opt/Morvenet", false},
  };
  for (const auto& r : runs) EXPECT_EQ(posix_command_runs_from_folder(r.command, r.folder), r.inside) << r.command;
}

TEST(UninstallPlan, Build) {
  UninstallState s;
  s.state_folder = "/home/u/.local/share/ai.welvi.tarvik-desktop/";
  s.install_folder = "/opt/Morvenet";
  const auto keys = host_keys(s.state_folder);
  ASSERT_EQ(keys.size(), 6u);
  EXPECT_EQ(keys[3].host, "ai.welvi.tarvik_desktop");
  s.host_values = {keys[0].manifest_file.string(),
                   "/etc/opt/chrome/x.json",  // not the per-user manifest: stays
                   std::nullopt,
                   "/home/u/.local/share/ai.welvi.tarvik-desktop//NativeMessagingHosts/chromium/ai.welvi.tarvik_desktop.json",
                   std::nullopt,
                   std::nullopt};
  s.url_command = "/opt/Morvenet/tarvik_desktop";
  s.run_values = {{"Morvenet", "\"/opt/Morvenet/tarvik_desktop\""},
                  {"Other", "\"/usr/bin/other\""},
                  {"Updater", "/home/u/.local/share/ai.welvi.tarvik-desktop/update/tarvik_desktop"}};
  s.autostart = {{"ai.welvi.tarvik-desktop", "/opt/Morvenet/tarvik_desktop"}, {"nextcloud", "/usr/bin/nextcloud"}};
  const UninstallPlan want = {DeleteKey{0},
                              DeleteKey{3},
                              DeleteUrlScheme{},
                              DeleteRunValue{"Morvenet"},
                              DeleteRunValue{"Updater"},
                              DeleteAutostart{"ai.welvi.tarvik-desktop"},
                              DeleteFolder{"/home/u/.local/share/ai.welvi.tarvik-desktop"}};
  EXPECT_EQ(build(s), want);
  s.url_command = "/usr/bin/other-handler";
  s.state_folder = "/state";  // one component: never deleted
  s.run_values.clear();
  s.autostart.clear();
  s.host_values.assign(6, std::nullopt);
  EXPECT_TRUE(build(s).empty());
}

}  // namespace
}  // namespace uninstall_plan
