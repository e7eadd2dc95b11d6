#include "core/app_config/app_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace app_config;

constexpr std::string_view kKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNEQ0RjUyNTY0NTRFNDU1NApSV1JVUlU1RlZsSlBUUUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQQo=";

std::string repo_config() {
  std::ifstream in(std::string(TARVIK_TEST_SOURCE_DIR) + "/app/ui/context/config.json");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

DeploymentValues good_values() {
  return {{"a.example", "b.example", "c.example"}, "https://download.example/windows/latest.json", std::string(kKey)};
}

std::string filled() {
  auto f = fill_deployment_values(repo_config(), good_values());
  EXPECT_TRUE(f) << f.error().message;
  return f.value_or("");
}

TEST(AppContextConfig, SemanticVersions) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  for (const Case& c : std::initializer_list<Case>{{"0.1.129", true},
                                                    {"1.2.3-beta.1+build.5", true},
                                                    {"10.20.30", true},
                                                    {"1.2.3-rc.01", false},
                                                    {"01.2.3", false},
                                                    {"1.2", false},
                                                    {"1.2.3.4", false},
                                                    {"v1.2.3", false},
                                                    {"1.2.3-", false},
                                                    {"1.2.3+", false},
                                                    {"", false},
                                                    {"99999999999999999999.0.0", false}}) {
    EXPECT_EQ(parse_semver(c.text).has_value(), c.ok) << c.text;
  }
  const auto v = parse_semver("0.1.129");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 1u);
  EXPECT_EQ(v->patch, 129u);
}

TEST(AppContextConfig, MinisignKeysOfTheRightForm) {
  EXPECT_TRUE(is_minisign_pubkey(kKey));
  EXPECT_FALSE(is_minisign_pubkey(std::string(kKey).substr(0, 148)));  // shorter
  std::string bad(kKey);
  bad[10] = '*';
  EXPECT_FALSE(is_minisign_pubkey(bad));
  // 152 Base64 characters, but of a text that is no minisign key.
  EXPECT_FALSE(is_minisign_pubkey(std::string(152, 'A')));
}

TEST(AppContextConfig, WindowPatterns) {
  EXPECT_TRUE(label_matches("main", "main"));
  EXPECT_FALSE(label_matches("main", "mainx"));
  EXPECT_TRUE(label_matches("set*", "settings"));
  EXPECT_TRUE(label_matches("s?ttings", "settings"));
  EXPECT_FALSE(label_matches("settings", "Settings"));
  EXPECT_TRUE(label_matches("*", ""));
}

TEST(AppContextConfig, TheRepositoryDocumentReads) {
  auto c = parse_config(filled());
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->product_name, "Morvenet");
  EXPECT_EQ(c->version, "0.1.129");
  EXPECT_EQ(c->package.version, c->version);
  EXPECT_EQ(c->identifier, "ai.welvi.tarvik-desktop");
  EXPECT_EQ(c->package.package_name, "tarvik-desktop");
  EXPECT_EQ(c->package.description.size(), 78u);
  EXPECT_EQ(c->csp,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https://a.example "
            "https://b.example https://c.example");
  ASSERT_EQ(c->windows.size(), 1u);
  const WindowConfig& w = c->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 470);
  EXPECT_EQ(w.height, 660);
  EXPECT_EQ(w.min_width, 420);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_FALSE(w.max_width);
  EXPECT_FALSE(w.max_height);
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
  EXPECT_TRUE(w.accelerator_keys_enabled);
  EXPECT_EQ(c->bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"}));
  EXPECT_EQ(c->components["deep-link"]["desktop"]["schemes"], base::Json::array({"morvenet"}));
  EXPECT_EQ(c->components["updater"]["endpoints"].size(), 1u);
  EXPECT_EQ(c->components["updater"]["windows"]["installMode"], "passive");
  EXPECT_TRUE(std::is_sorted(c->access_operations.begin(), c->access_operations.end()));
}

TEST(AppContextConfig, BadDocumentsAndValuesAreRefused) {
  // Deployment values.
  auto values = good_values();
  values.csp_image_hosts.pop_back();
  EXPECT_FALSE(fill_deployment_values(repo_config(), values));
  values = good_values();
  values.csp_image_hosts[0] = "a.example; script-src *";
  EXPECT_FALSE(fill_deployment_values(repo_config(), values));
  values = good_values();
  values.update_feed_url = "http://download.example/latest.json";
  EXPECT_FALSE(fill_deployment_values(repo_config(), values));
  values = good_values();
  values.update_pubkey = "short";
  EXPECT_FALSE(fill_deployment_values(repo_config(), values));
  // The unfilled document still holds its placeholders.
  EXPECT_FALSE(parse_config(repo_config()));

  const std::string doc = filled();
  auto with = [&](std::string_view from, std::string_view to) {
    std::string d = doc;
    const auto at = d.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) d.replace(at, from.size(), to);
    return d;
  };
  struct Case {
    std::string name;
    std::string text;
  };
  const Case cases[] = {
      {"bad version", with("\"version\": \"0.1.129\"", "\"version\": \"0.1\"")},
      {"dev address", with("http://127.0.0.1:1420/", "127.0.0.1:1420")},
      {"dev port", with("http://127.0.0.1:1420/", "http://127.0.0.1:99999/")},
      {"window pattern", with("\"windows\": [\"main\", \"settings\"]", "\"windows\": [\"main\", \"set[\"]")},
      {"unknown window setting", with("\"center\": false", "\"centre\": false")},
      {"flag not a boolean", with("\"center\": false", "\"center\": 0")},
      {"no width", with("\"width\": 470,", "")},
      {"identifier", with("ai.welvi.tarvik-desktop", "tarvik")},
      {"duplicate member", with("\"productName\": \"Morvenet\",", "\"productName\": \"Morvenet\", \"productName\": \"X\",")},
      {"not json", "{"},
  };
  for (const Case& c : cases) EXPECT_FALSE(parse_config(c.text)) << c.name;
}

std::string read_icon(int size) {
  std::ifstream in(std::string(TARVIK_TEST_SOURCE_DIR) + "/app/ui/context/icons/" + std::to_string(size) + "x" +
                       std::to_string(size) + ".png",
                   std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AppContextConfig, IconImages) {
  for (int size : {16, 24, 32, 48, 64, 256}) EXPECT_TRUE(check_png(read_icon(size), size)) << size;
  const std::string icon = read_icon(256);
  EXPECT_FALSE(check_png(icon, 128));           // another size
  EXPECT_FALSE(check_png(icon.substr(0, 100), 256));  // cut short
  std::string damaged = icon;
  damaged[40] = static_cast<char>(damaged[40] ^ 0x55);  // inside the image data: its CRC fails
  EXPECT_FALSE(check_png(damaged, 256));
  EXPECT_FALSE(check_png("GIF89a", 256));
  EXPECT_FALSE(check_png("", 256));
}

}  // namespace
