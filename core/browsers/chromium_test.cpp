#include "core/browsers/chromium.h"

#include <gtest/gtest.h>

#include "core/browsers/ai_related.h"
#include "core/catalog/lookups.h"
#include "core/identity/identity.h"

namespace browsers {
namespace {

const std::string kSalt(64, 'b');
const std::string kIdA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

std::string prefs_with(std::string_view settings) {
  return std::string(R"({"extensions":{"settings":)") + std::string(settings) + "}}";
}

TEST(ChromiumProfile, NameAndAccount) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> profile_name;
    std::optional<std::string> key_of;
  };
  const Case cases[] = {
      {"gaia", R"({"profile":{"name":"Work"},"account_info":[{"gaia":"123","email":"a@b.c"}]})", "Work", "123"},
      {"empty gaia is not passed over", R"({"account_info":[{"gaia":"","email":"a@b.c"}]})", std::nullopt, std::nullopt},
      {"account id", R"({"account_info":[{"account_id":"x"}]})", std::nullopt, "x"},
      {"email last", R"({"account_info":[{"email":"a@b.c"}],"profile":{"name":""}})", std::nullopt, "a@b.c"},
      {"empty list", R"({"account_info":[]})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto info = read_chromium_profile(c.text, kSalt);
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->profile_name, c.profile_name) << c.name;
    std::optional<std::string> want;
    if (c.key_of) want = identity::account_key(kSalt, "browser-account", *c.key_of);
    EXPECT_EQ(info->account_key, want) << c.name;
  }
  EXPECT_FALSE(read_chromium_profile("{", kSalt));
}

TEST(ChromiumProfile, InstallTypes) {
  struct Case {
    std::string fields;
    std::optional<std::string> type;  // none: no setting
  };
  const Case cases[] = {
      {R"("location":1,"from_webstore":true)", "normal"},
      {R"("location":1)", "sideload"},
      {R"("location":1,"from_webstore":"yes")", "sideload"},
      {R"("location":3,"from_webstore":true)", "sideload"},
      {R"("location":4)", "development"},
      {R"("location":8)", "development"},
      {R"("location":5)", std::nullopt},
      {R"("location":10)", "admin"},
      {R"("location":-2)", "normal"},
      {R"("location":42)", "normal"},
      {R"("location":1.0,"from_webstore":true)", "normal"},
      {R"("location":18446744073709551615)", "sideload"},
      {R"("from_webstore":true)", "normal"},
  };
  for (const auto& c : cases) {
    auto info = read_chromium_profile(prefs_with(R"({")" + kIdA + R"(":{)" + c.fields + "}}"), kSalt);
    ASSERT_TRUE(info);
    if (!c.type) {
      EXPECT_TRUE(info->settings.empty()) << c.fields;
      continue;
    }
    ASSERT_EQ(info->settings.size(), 1u) << c.fields;
    EXPECT_EQ(info->settings[0].install_type, *c.type) << c.fields;
  }
}

TEST(ChromiumProfile, SettingsFields) {
  std::string perms = "[";
  for (int i = 0; i < 150; ++i) perms += (i ? ",\"p" : "\"p") + std::to_string(1000 + i) + "\"";
  perms += R"(,"https://*.chat.openai.com/*","p1000"])";
  const std::string text = prefs_with(R"({
    "short":{"location":1},
    "not-an-object-id-xx":3,
    "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb":{"location":1,"from_webstore":true,"state":0,
        "manifest":{"name":"__MSG_appName__","version":"2.0"}},
    ")" + kIdA + R"(":{"location":1,"from_webstore":true,"disable_reasons":[],"incognito":true,
        "manifest":{"name":"Tool","version":"1.0","permissions":)" + perms + R"(,
                    "host_permissions":["<all_urls>"]}},
    "cccccccccccccccccccccccccccccccc":{"disable_reasons":4}})");
  auto info = read_chromium_profile(text, kSalt);
  ASSERT_TRUE(info);
  ASSERT_EQ(info->settings.size(), 3u);
  const auto& a = info->settings[0];
  EXPECT_EQ(a.id, kIdA);
  EXPECT_EQ(a.name, "Tool");
  EXPECT_TRUE(a.enabled);
  EXPECT_TRUE(a.incognito);
  EXPECT_EQ(a.permissions.size(), 100u);
  EXPECT_TRUE(std::is_sorted(a.permissions.begin(), a.permissions.end()));
  EXPECT_EQ(a.host_permissions, (std::vector<std::string>{"<all_urls>", "https://*.chat.openai.com/*"}));
  const auto& b = info->settings[1];
  EXPECT_EQ(b.name, std::nullopt);  // a placeholder is no name
  EXPECT_EQ(b.version, "2.0");
  EXPECT_FALSE(b.enabled);          // state 0
  EXPECT_FALSE(info->settings[2].enabled);
  EXPECT_TRUE(info->settings[2].manifest_missing);

  const auto [profile, rows] = chromium_profile_rows("chrome", "Default", *info, {kIdA, "x"});
  EXPECT_EQ(profile.incognito_covered, true);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].name, rows[1].extension_id);
  EXPECT_EQ(rows[0].ai_related, true);  // a host below openai.com
  EXPECT_EQ(chromium_profile_rows("chrome", "Default", *info, {"zzzz"}).first.incognito_covered, std::nullopt);
}

TEST(ChromiumProfile, SecurePreferencesMergedById) {
  const std::string prefs = prefs_with(R"({")" + kIdA + R"(":{"state":0}})");
  const std::string secure =
      prefs_with(R"({")" + kIdA + R"(":{"location":4,"manifest":{"name":"Dev","version":"3"}},
                   "dddddddddddddddddddddddddddddddd":{"location":1,"from_webstore":true}})");
  auto info = read_chromium_profile(prefs, secure, kSalt);
  ASSERT_TRUE(info);
  ASSERT_EQ(info->settings.size(), 2u);
  EXPECT_EQ(info->settings[0].name, "Dev");
  EXPECT_EQ(info->settings[0].install_type, "development");
  EXPECT_FALSE(info->settings[0].enabled);  // Preferences' member wins
  EXPECT_EQ(info->settings[1].id, "dddddddddddddddddddddddddddddddd");
}

TEST(ChromiumProfile, SettingWithoutManifest) {
  const std::string text = prefs_with(R"({")" + kIdA + R"(":{"location":8,"path":"/tmp/ext",
      "active_permissions":{"api":["storage","tabs"],"explicit_host":["https://claude.ai/*"]}}})");
  auto info = read_chromium_profile(text, kSalt);
  ASSERT_TRUE(info);
  ASSERT_EQ(info->settings.size(), 1u);
  const auto& s = info->settings[0];
  EXPECT_TRUE(s.manifest_missing);
  EXPECT_EQ(s.path, "/tmp/ext");
  EXPECT_EQ(s.permissions, (std::vector<std::string>{"storage", "tabs"}));
  EXPECT_EQ(s.host_permissions, (std::vector<std::string>{"https://claude.ai/*"}));

  auto row = extension_row_from_setting("chromium", "Default", s);
  EXPECT_EQ(row.name, kIdA);
  auto manifest = read_extension_manifest(R"({"name":"Fixture Tool","version":"1.2.3","permissions":["alarms"]})");
  ASSERT_TRUE(manifest);
  apply_folder_manifest(row, *manifest, std::nullopt);
  EXPECT_EQ(row.name, "Fixture Tool");
  EXPECT_EQ(row.version, "1.2.3");
  EXPECT_EQ(row.permissions, (std::vector<std::string>{"storage", "tabs"}));  // the granted ones stay
  EXPECT_EQ(row.install_type, "development");

  auto localized = extension_row_from_setting("chromium", "Default", s);
  auto placeholder = read_extension_manifest(R"({"name":"__MSG_n__","default_locale":"de"})");
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder->locale, "de");
  apply_folder_manifest(localized, *placeholder, std::string(R"({"N":{"message":"Hallo GPT"}})"));
  EXPECT_EQ(localized.name, "Hallo GPT");
  EXPECT_EQ(localized.ai_related, true);
}

TEST(LocalizedManifestText, Cases) {
  const std::string messages = R"({"appName":{"message":"Helper"},"other":{"message":"x"},"nomsg":{}})";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"__MSG_appname__", "Helper"},
      {"__MSG_APPNAME__", "Helper"},
      {"__MSG_nomsg__", std::nullopt},
      {"__MSG_missing__", std::nullopt},
      {"__MSG___", std::nullopt},  // seven bytes
      {"appName", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(localized_manifest_text(name, messages), want) << name;
  EXPECT_EQ(localized_manifest_text("__MSG_a__", "[1]"), std::nullopt);
  // A plain manifest name never resolves, so a row named by its id keeps it.
  BrowserExtensionRow row;
  row.extension_id = row.name = kIdA;
  resolve_localized_name(row, *read_extension_manifest(R"({"name":"Plain"})"), messages);
  EXPECT_EQ(row.name, kIdA);
}

TEST(AiRelated, NamesAndHosts) {
  struct Case {
    std::string name;
    std::vector<std::string> hosts;
    bool ai;
  };
  const Case cases[] = {
      {"My CHATGPT helper", {}, true},
      {"AI Summarizer", {}, true},
      {"Ad blocker", {"<all_urls>"}, false},
      {"Ad blocker", {"*://*/*"}, false},
      {"Notes", {"https://*.chat.openai.com/*"}, true},
      {"Notes", {"https://notopenai.com/*"}, false},
      {"Notes", {"claude.ai"}, true},
      {"Notes", {"https://CLAUDE.AI:443/x"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_ai_related(c.name, c.hosts), c.ai) << c.name << " " << c.hosts.size();
}

// The built-in companion ids are placeholders: no published extension may carry them, or a
// profile holding that extension would count as covered by the companion.
TEST(ExtensionIds, CompanionPlaceholdersNameNoKnownExtension) {
  const auto& ids = companion_extension_ids();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
  for (const auto& id : ids) {
    EXPECT_FALSE(catalog::is_catalogued_extension(id, "chrome")) << id;
    EXPECT_FALSE(catalog::is_catalogued_extension(id, "edge")) << id;
  }
  // Google Docs Offline, which many Chrome profiles have, enabled in incognito windows.
  const std::string docs_offline = "ghbmnnjooekpmoecnnnilnnbdlolhkhi";
  const auto info = read_chromium_profile(
      prefs_with(R"({")" + docs_offline + R"(":{"location":1,"from_webstore":true,"incognito":true,)"
                 R"("manifest":{"name":"Google Docs Offline","version":"1.9"}}})"),
      kSalt);
  ASSERT_TRUE(info);
  ASSERT_EQ(info->settings.size(), 1u);
  EXPECT_EQ(chromium_profile_rows("chrome", "Default", *info, ids).first.incognito_covered, std::nullopt);
}

TEST(ExtensionIds, FolderSafeForms) {
  EXPECT_TRUE(is_chromium_extension_id(kIdA));
  for (const auto& id : companion_extension_ids()) EXPECT_TRUE(is_chromium_extension_id(id)) << id;
  EXPECT_EQ(companion_extension_ids().size(), 2u);
  for (const std::string& bad : std::vector<std::string>{"../../x", std::string(31, 'a'), std::string(32, 'q'), std::string(31, 'a') + "/"})
    EXPECT_FALSE(is_chromium_extension_id(bad)) << bad;
  EXPECT_TRUE(is_safe_locale("en_US"));
  EXPECT_TRUE(is_safe_locale("zh-Hant"));
  for (const std::string& bad : std::vector<std::string>{"", "..", "../de", "de/x", std::string(36, 'a')}) EXPECT_FALSE(is_safe_locale(bad)) << bad;
}

}  // namespace
}  // namespace browsers
