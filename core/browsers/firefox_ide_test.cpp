#include <gtest/gtest.h>

#include "core/browsers/browsers.h"
#include "core/browsers/firefox.h"
#include "core/browsers/ide.h"
#include "core/identity/identity.h"

namespace browsers {
namespace {

const std::string kSalt(64, 'c');

TEST(ProfilesIni, SectionsPathsAndNames) {
  const std::string ini =
      "[General]\r\nStartWithLastProfile=1\r\n\r\n[Profile1]\r\nName=work@example.com\r\nIsRelative=1\r\n"
      "Path=Profiles/abc.work\r\n[Profile0]\r\nName=default\r\nName=  later  \r\npath=ignored\r\nPath=/abs/p\r\n"
      "[Install4F96D1932A9F858E]\nDefault=Profiles/abc.work\n[Profile2]\nPath=Profiles/last";
  const auto entries = parse_profiles_ini(ini);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (FirefoxProfileEntry{"Profiles/abc.work", "work@example.com"}));
  EXPECT_EQ(entries[1], (FirefoxProfileEntry{"/abs/p", "  later"}));
  EXPECT_EQ(entries[2], (FirefoxProfileEntry{"Profiles/last", std::nullopt}));
}

TEST(ProfilesIni, RelativePathsAndDisplayNames) {
  const std::pair<std::string, bool> paths[] = {
      {"Profiles/abc.default", true}, {"/home/u/p", false}, {"\\p", false},  {"C:/p", false},
      {"c:p", false},                 {"a/../b", false},    {"..", false},   {"x..y", false},
      {"1:p", true},
  };
  for (const auto& [p, ok] : paths) EXPECT_EQ(is_relative_profile_path(p), ok) << p;
  EXPECT_EQ(profile_display_name("  Work  "), "Work");
  EXPECT_EQ(profile_display_name("me@example.com"), std::nullopt);
  EXPECT_EQ(profile_display_name("   "), std::nullopt);
  EXPECT_EQ(profile_display_name(std::string(200, 'x'))->size(), 128u);
}

TEST(FirefoxAccount, UidThenEmail) {
  EXPECT_EQ(read_firefox_account(R"({"accountData":{"uid":"u1","email":"a@b"}})", kSalt),
            identity::account_key(kSalt, "browser-account", "u1"));
  EXPECT_EQ(read_firefox_account(R"({"accountData":{"email":"a@b"}})", kSalt),
            identity::account_key(kSalt, "browser-account", "a@b"));
  EXPECT_EQ(read_firefox_account(R"({"accountData":{"uid":"","email":"a@b"}})", kSalt), std::nullopt);
  EXPECT_EQ(read_firefox_account(R"({"accountData":{}})", kSalt), std::nullopt);
  EXPECT_EQ(read_firefox_account("nope", kSalt), std::nullopt);
}

TEST(FirefoxExtensions, AddonRows) {
  const std::string text = R"({"addons":[
    {"id":"theme@x","type":"theme","location":"app-profile","active":true},
    {"id":"sys@x","type":"extension","location":"app-builtin","active":true},
    {"id":"gpt@x","type":"extension","location":"app-profile","version":"1.0","active":true,"userDisabled":true,
     "defaultLocale":{"name":"GPT Sidebar"},"userPermissions":{"permissions":["tabs","storage","tabs"],"origins":["<all_urls>"]}},
    {"id":"plain@x","type":"extension","location":"app-temporary","active":true},
    {"id":"corp@x","type":"extension","location":"app-system-share","active":false},
    {"type":"extension","location":"app-profile"}]})";
  const auto rows = read_firefox_extensions(text, "abc.default");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(extension_row_json(rows[0]),
            R"({"browser":"firefox","profile_dir":"abc.default","extension_id":"gpt@x","name":"GPT Sidebar","version":"1.0","permissions":["storage","tabs"],"host_permissions":["<all_urls>"],"install_type":"normal","enabled":false,"ai_related":true})");
  EXPECT_EQ(extension_row_json(rows[1]),
            R"({"browser":"firefox","profile_dir":"abc.default","extension_id":"plain@x","name":"plain@x","install_type":"development","enabled":true,"ai_related":false})");
  EXPECT_EQ(rows[2].install_type, "admin");
  EXPECT_FALSE(rows[2].enabled);
  EXPECT_TRUE(read_firefox_extensions("{", "p").empty());
}

TEST(FirefoxExtensions, NameFromALongIdIsCut) {
  const std::string id(200, 'x');
  const auto rows =
      read_firefox_extensions(R"({"addons":[{"id":")" + id + R"(","type":"extension","location":"app-profile"}]})", "p");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].extension_id, id.substr(0, 128));
  EXPECT_EQ(rows[0].name, id.substr(0, 128));
}

TEST(IdeExtensionsJson, ObsoleteAndVersions) {
  const std::string ext = R"([{"identifier":{"id":"Publisher.Ext"},"version":"1.2.3"},
                              {"identifier":{"id":"Other.NoVersion"}},
                              {"identifier":{"id":"keep.me"},"version":"1.2"},
                              {"identifier":{}},{"version":"9"}])";
  struct Case {
    const char* name;
    std::optional<std::string> obsolete;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"no obsolete", std::nullopt, {"publisher.ext", "other.noversion", "keep.me"}},
      {"platform suffix marks it", R"({"publisher.ext-1.2.3-win32-x64":true,"other.noversion-":true})",
       {"other.noversion", "keep.me"}},
      {"exact key marks it", R"({"PUBLISHER.EXT-1.2.3":true})", {"other.noversion", "keep.me"}},
      {"a longer version does not", R"({"keep.me-1.23":true})", {"publisher.ext", "other.noversion", "keep.me"}},
      {"broken obsolete", "{", {"publisher.ext", "other.noversion", "keep.me"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const auto& r : read_ide_extensions_json("vscode", ext, c.obsolete)) ids.push_back(r.extension_id);
    EXPECT_EQ(ids, c.ids) << c.name;
  }
  const auto rows = read_ide_extensions_json("cursor", ext, std::nullopt);
  EXPECT_EQ(ide_row_json(rows[0]), R"({"ide":"cursor","extension_id":"publisher.ext","version":"1.2.3","enabled":true})");
  EXPECT_EQ(ide_row_json(rows[1]), R"({"ide":"cursor","extension_id":"other.noversion","enabled":true})");
  EXPECT_TRUE(read_ide_extensions_json("vscode", "{}", std::nullopt).empty());
  EXPECT_TRUE(read_ide_extensions_json("vscode", "[]", std::nullopt).empty());
}

TEST(IdeExtensionFolder, Names) {
  using P = std::optional<std::pair<std::string, std::string>>;
  const std::pair<std::string, P> cases[] = {
      {"Publisher.Tool-2.0.1-win32-x64", P({"publisher.tool", "2.0.1"})},
      {"acme.tool-1.2.3", P({"acme.tool", "1.2.3"})},
      {"ms-python.python-2024.1.0", P({"ms-python.python", "2024.1.0"})},
      {"notool-1.0", std::nullopt},
      {"acme.tool", std::nullopt},
      {"-1.0", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(parse_ide_extension_folder_name(name), want) << name;
}

TEST(JetBrainsAndZed, Readers) {
  EXPECT_EQ(disabled_plugin_ids("  org.x.plugin  \r\n\n com.y \n"), (std::set<std::string>{"org.x.plugin", "com.y"}));
  using Z = std::optional<std::pair<std::string, std::optional<std::string>>>;
  EXPECT_EQ(read_zed_extension_toml("id = \"html\"\nversion = \"0.1.2\"\nname = \"HTML\"\n"), Z({"html", "0.1.2"}));
  EXPECT_EQ(read_zed_extension_toml("id = \"html\"\nversion = 3\n"), Z({"html", std::nullopt}));
  EXPECT_EQ(read_zed_extension_toml("name = \"x\"\n"), std::nullopt);
  EXPECT_EQ(read_zed_extension_toml("id = "), std::nullopt);
}

TEST(BrowserRoots, LinuxAndWindowsTables) {
  const auto r = browser_roots("/h/.local/share", "/h/.config", "/h");
  std::vector<std::string> chromium;
  for (const auto& [b, p] : r.chromium) chromium.push_back(b + " " + p.string());
  EXPECT_EQ(chromium, (std::vector<std::string>{
                          "chrome /h/.config/google-chrome",
                          "chrome /h/.var/app/com.google.Chrome/config/google-chrome",
                          "chromium /h/.config/chromium",
                          "chromium /h/snap/chromium/common/chromium",
                          "chromium /h/.var/app/org.chromium.Chromium/config/chromium",
                          "edge /h/.config/microsoft-edge",
                          "edge /h/.var/app/com.microsoft.Edge/config/microsoft-edge",
                          "brave /h/.config/BraveSoftware/Brave-Browser",
                          "brave /h/.var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser",
                      }));
  EXPECT_EQ(r.firefox, (std::vector<fs::path>{"/h/.mozilla/firefox", "/h/.config/mozilla/firefox",
                                              "/h/snap/firefox/common/.mozilla/firefox",
                                              "/h/.var/app/org.mozilla.firefox/.mozilla/firefox",
                                              "/h/.var/app/org.mozilla.firefox/config/mozilla/firefox"}));
  EXPECT_EQ(r.ide[2], (std::pair<std::string, fs::path>{"windsurf", "/h/.windsurf/extensions"}));
  EXPECT_EQ(r.jetbrains_config, fs::path("/h/.config/JetBrains"));
  EXPECT_EQ(r.jetbrains_plugins, fs::path("/h/.local/share/JetBrains"));
  EXPECT_EQ(r.zed_extensions, fs::path("/h/.local/share/zed/extensions/installed"));

  const auto w = windows_browser_roots("L", "R", "P");
  ASSERT_EQ(w.chromium.size(), 3u);
  EXPECT_EQ(w.chromium[0], (std::pair<std::string, fs::path>{"chrome", fs::path("L") / "Google" / "Chrome" / "User Data"}));
  EXPECT_EQ(w.chromium[2].first, "brave");
  EXPECT_EQ(w.firefox, (std::vector<fs::path>{fs::path("R") / "Mozilla" / "Firefox"}));
  EXPECT_EQ(w.jetbrains_config, fs::path("R") / "JetBrains");
  EXPECT_FALSE(w.zed_extensions);
}

TEST(RowJson, ProfileAndInventory) {
  ExtensionInventory inv;
  inv.browser_profiles.push_back({"chrome", "Default", std::nullopt, std::string(64, 'a'), false});
  EXPECT_EQ(inventory_json(inv), R"({"browser_profiles":[{"browser":"chrome","profile_dir":"Default","signed_in_account_hash":")" +
                                     std::string(64, 'a') +
                                     R"(","incognito_covered":false}],"browser_extensions":[],"ide_extensions":[]})");
}

}  // namespace
}  // namespace browsers
