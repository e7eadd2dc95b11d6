#include "app/observe/installed/ext_inventory.h"

#include <gtest/gtest.h>

#include "core/identity/identity.h"
#include "core/inventory/test_tree.h"

namespace ext_inventory {
namespace {

using inventory::testing::TempTree;

const std::string kSalt(64, 'd');
const std::string kIdA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kIdB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

browsers::BrowserRoots roots_of(const TempTree& t) {
  return browsers::browser_roots(t / "home/.local/share", t / "home/.config", t / "home");
}

std::vector<std::string> dirs_of(const std::vector<browsers::BrowserProfileRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.browser + ":" + r.profile_dir);
  return out;
}

TEST(ExtInventory, ChromiumProfilesAndLimit) {
  TempTree t;
  const std::string prefs = R"({"profile":{"name":"x"}})";
  for (const char* d : {"Default", "Guest Profile", "System Profile"}) t.write(std::string("home/.config/google-chrome/") + d + "/Preferences", prefs);
  for (int i = 1; i <= 30; ++i) t.write("home/.config/google-chrome/Profile " + std::to_string(i) + "/Preferences", prefs);
  const auto inv = scan_profiles(roots_of(t), kSalt);
  const auto dirs = dirs_of(inv.browser_profiles);
  ASSERT_EQ(dirs.size(), 25u);
  EXPECT_EQ(dirs[0], "chrome:Default");
  EXPECT_EQ(dirs[1], "chrome:Profile 1");
  EXPECT_EQ(dirs[2], "chrome:Profile 10");
  EXPECT_EQ(dirs[24], "chrome:Profile 30");  // 1, 10-19, 2, 20-29, 3, 30
}

TEST(ExtInventory, ChromiumRowsNamesAndCraftedIds) {
  TempTree t;
  const std::string base = "home/.config/google-chrome/Default/";
  t.write(base + "Preferences", R"({"profile":{"name":"me@example.com"},"account_info":[{"gaia":"g-1","email":"me@example.com"}],
    "extensions":{"settings":{
      ")" + kIdA + R"(":{"location":1,"from_webstore":true,"manifest":{"name":"__MSG_appName__","version":"1.10.0","default_locale":"de"}},
      ")" + kIdB + R"(":{"location":1,"from_webstore":true,"manifest":{"name":"__MSG_x__"}},
      "../../x/../../../../etc":{"location":8,"path":"../../x"},
      "cccccccccccccccccccccccccccccccc":{"location":1,"from_webstore":true,"manifest":{"name":"__MSG_n__","default_locale":"../../.."}}}}})");
  // Version folders: the manifest comes from the one that sorts last bytewise.
  t.write(base + "Extensions/" + kIdA + "/1.10.0_0/manifest.json", R"({"name":"__MSG_appName__","default_locale":"fr"})");
  t.write(base + "Extensions/" + kIdA + "/1.10.0_0/_locales/fr/messages.json", R"({"appname":{"message":"Wrong folder"}})");
  t.write(base + "Extensions/" + kIdA + "/1.9.0_0/manifest.json", R"({"name":"__MSG_appName__","default_locale":"de"})");
  t.write(base + "Extensions/" + kIdA + "/1.9.0_0/_locales/de/messages.json", R"({"appname":{"message":"Claude Helfer"}})");
  // No messages file: the id stays the name.
  t.write(base + "Extensions/" + kIdB + "/1.0_0/manifest.json", R"({"name":"__MSG_x__"})");
  t.write(base + "Extensions/cccccccccccccccccccccccccccccccc/1_0/manifest.json", R"({"name":"__MSG_n__","default_locale":"../../.."})");
  // Files a crafted id or locale would reach.
  t.write("home/.config/google-chrome/x/manifest.json", R"({"name":"Escaped"})");
  t.write("home/.config/messages.json", R"({"n":{"message":"Escaped"}})");

  const auto inv = scan_profiles(roots_of(t), kSalt);
  ASSERT_EQ(inv.browser_profiles.size(), 1u);
  const auto& p = inv.browser_profiles[0];
  EXPECT_EQ(p.profile_name, std::nullopt);
  EXPECT_EQ(p.signed_in_account_hash, identity::account_key(kSalt, "browser-account", "g-1"));
  const std::string json = browsers::profile_row_json(p) + browsers::inventory_json(inv);
  EXPECT_EQ(json.find("me@example.com"), std::string::npos);
  ASSERT_EQ(inv.browser_extensions.size(), 4u);
  EXPECT_EQ(inv.browser_extensions[0].extension_id, "../../x/../../../../etc");
  EXPECT_EQ(inv.browser_extensions[0].name, "../../x/../../../../etc");
  EXPECT_EQ(inv.browser_extensions[1].name, "Claude Helfer");
  EXPECT_EQ(inv.browser_extensions[1].ai_related, true);
  EXPECT_EQ(inv.browser_extensions[2].name, kIdB);
  EXPECT_EQ(inv.browser_extensions[3].name, "cccccccccccccccccccccccccccccccc");
}

TEST(ExtInventory, SymbolicLinksAreNotRead) {
  TempTree t;
  t.write("elsewhere/Preferences", R"({"profile":{"name":"linked"}})");
  t.folder("home/.config/chromium/Default");
  std::filesystem::create_symlink(t / "elsewhere/Preferences", t / "home/.config/chromium/Default/Preferences");
  std::filesystem::create_directory_symlink(t / "elsewhere", t / "home/.config/chromium/Profile 1");
  t.write("elsewhere/extensions.json", R"([{"identifier":{"id":"a.b"},"version":"1"}])");
  t.folder("home/.vscode/extensions");
  std::filesystem::create_symlink(t / "elsewhere/extensions.json", t / "home/.vscode/extensions/extensions.json");
  std::filesystem::create_directory_symlink(t / "elsewhere", t / "home/.vscode/extensions/a.linked-1.0.0");
  const auto inv = scan_profiles(roots_of(t), kSalt);
  EXPECT_TRUE(inv.browser_profiles.empty());
  EXPECT_TRUE(inv.ide_extensions.empty());
}

TEST(ExtInventory, Firefox) {
  TempTree t;
  const std::string ff = "home/.mozilla/firefox/";
  t.write(ff + "profiles.ini",
          "[Profile0]\nName=default-release\nPath=abc.default-release\n"
          "[Profile1]\nName=me@example.com\nPath=def.work\n"
          "[Profile2]\nName=abs\nPath=" + (t / "abs").string() + "\n"
          "[Profile3]\nName=up\nPath=../escape\n"
          "[Profile4]\nName=gone\nPath=missing\n");
  t.write(ff + "abc.default-release/signedInUser.json", R"({"accountData":{"uid":"fx-1","email":"me@example.com"}})");
  t.write(ff + "abc.default-release/extensions.json",
          R"({"addons":[{"id":"a@b","type":"extension","location":"app-profile","active":true,"defaultLocale":{"name":"Perplexity"}}]})");
  t.folder(ff + "def.work");
  t.write("abs/extensions.json", R"({"addons":[{"id":"abs@b","type":"extension","location":"app-profile"}]})");
  t.write("escape/extensions.json", R"({"addons":[{"id":"up@b","type":"extension","location":"app-profile"}]})");
  const auto inv = scan_profiles(roots_of(t), kSalt);
  EXPECT_EQ(dirs_of(inv.browser_profiles), (std::vector<std::string>{"firefox:abc.default-release", "firefox:def.work"}));
  EXPECT_EQ(inv.browser_profiles[0].signed_in_account_hash, identity::account_key(kSalt, "browser-account", "fx-1"));
  EXPECT_EQ(inv.browser_profiles[0].profile_name, "default-release");
  EXPECT_EQ(inv.browser_profiles[1].profile_name, std::nullopt);
  EXPECT_EQ(inv.browser_profiles[1].incognito_covered, std::nullopt);
  ASSERT_EQ(inv.browser_extensions.size(), 1u);
  EXPECT_EQ(inv.browser_extensions[0].ai_related, true);
}

// A fresh home's Firefox keeps its profiles below the configuration folder, an older one
// in ~/.mozilla/firefox; a home may hold both, and a link may lead a third folder to one.
TEST(ExtInventory, FirefoxInBothPlaces) {
  TempTree t;
  t.write("home/.mozilla/firefox/profiles.ini", "[Profile0]\nName=old\nPath=a.old\n");
  t.folder("home/.mozilla/firefox/a.old");
  t.write("home/.config/mozilla/firefox/profiles.ini", "[Profile0]\nName=new\nPath=b.new\n");
  t.folder("home/.config/mozilla/firefox/b.new");
  t.folder("home/snap/firefox/common/.mozilla");
  std::filesystem::create_directory_symlink(t / "home/.mozilla/firefox", t / "home/snap/firefox/common/.mozilla/firefox");
  EXPECT_EQ(dirs_of(scan_profiles(roots_of(t), kSalt).browser_profiles),
            (std::vector<std::string>{"firefox:a.old", "firefox:b.new"}));
}

TEST(ExtInventory, IdeFamilies) {
  TempTree t;
  // VS Code: extensions.json wins.
  t.write("home/.vscode/extensions/extensions.json", R"([{"identifier":{"id":"Acme.Tool"},"version":"2.0.0"}])");
  t.folder("home/.vscode/extensions/ignored.folder-1.0.0");
  // Cursor: an empty array falls back to folder names; .obsolete and non-matching names skipped.
  t.write("home/.cursor/extensions/extensions.json", "[]");
  t.write("home/.cursor/extensions/.obsolete", R"({"old.ext-0.1.0":true})");
  t.folder("home/.cursor/extensions/acme.tool-1.2.3-linux-x64");
  t.folder("home/.cursor/extensions/old.ext-0.1.0");
  t.folder("home/.cursor/extensions/noversion");
  t.write("home/.cursor/extensions/file.txt-1.0", "x");
  // JetBrains: plugins in the data folder, the older layout in config/plugins, disabled ids.
  t.write("home/.config/JetBrains/IntelliJIdea2024.1/disabled_plugins.txt", "  com.intellij.ml.llm  \n");
  t.folder("home/.local/share/JetBrains/IntelliJIdea2024.1/com.intellij.ml.llm");
  t.folder("home/.local/share/JetBrains/IntelliJIdea2024.1/com.github.copilot");
  t.folder("home/.config/JetBrains/PyCharm2019.3/plugins/OldPlugin");
  // Zed: extension.toml, or the folder name.
  t.write("home/.local/share/zed/extensions/installed/html/extension.toml", "id = \"html\"\nversion = \"0.1.4\"\n");
  t.folder("home/.local/share/zed/extensions/installed/bare");
  const auto inv = scan_profiles(roots_of(t), kSalt);
  std::vector<std::string> rows;
  for (const auto& r : inv.ide_extensions) rows.push_back(browsers::ide_row_json(r));
  EXPECT_EQ(rows, (std::vector<std::string>{
                      R"({"ide":"vscode","extension_id":"acme.tool","version":"2.0.0","enabled":true})",
                      R"({"ide":"cursor","extension_id":"acme.tool","version":"1.2.3","enabled":true})",
                      R"({"ide":"jetbrains","extension_id":"com.github.copilot","enabled":true})",
                      R"({"ide":"jetbrains","extension_id":"com.intellij.ml.llm","enabled":false})",
                      R"({"ide":"jetbrains","extension_id":"OldPlugin","enabled":true})",
                      R"({"ide":"zed","extension_id":"bare","enabled":true})",
                      R"({"ide":"zed","extension_id":"html","version":"0.1.4","enabled":true})",
                  }));
}

TEST(ExtInventory, PathHelpers) {
  EXPECT_TRUE(is_chromium_profile_dir("/x/Default"));
  EXPECT_TRUE(is_chromium_profile_dir("/x/Profile 3"));
  EXPECT_TRUE(is_chromium_profile_dir("/x/Profile "));
  EXPECT_FALSE(is_chromium_profile_dir("/x/Profile"));
  EXPECT_FALSE(is_chromium_profile_dir("/x/Guest Profile"));
  EXPECT_FALSE(is_chromium_profile_dir("/x/default"));
  EXPECT_EQ(normalise_windows_path("  \\\\?\\C:/Program Files/Ä.exe "), "c:\\program files\\ä.exe");
  TempTree t;
  t.write("big", std::string(browsers::kMaxFileBytes + 1, 'x'));
  t.write("bad", "\xff");
  t.write("ok", "{}");
  EXPECT_FALSE(read_profile_file(t / "big"));
  EXPECT_FALSE(read_profile_file(t / "bad"));
  EXPECT_FALSE(read_profile_file(t / "missing"));
  EXPECT_EQ(read_profile_file(t / "ok"), "{}");
}

}  // namespace
}  // namespace ext_inventory
