#include "app/ui/deep_link/deep_link.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace deep_link {
namespace {

TEST(DeepLinkUrl, Serialisation) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"MORVENET://settings/updates", "morvenet://settings/updates"},
      {"morvenet://settings", "morvenet://settings"},
      {"morvenet://settings/", "morvenet://settings/"},
      {"morvenet://settings/updates//", "morvenet://settings/updates//"},
      {"morvenet://settings/a/../updates", "morvenet://settings/updates"},
      {"morvenet://settings/./updates/.", "morvenet://settings/updates/"},
      {"morvenet://settings/%2e%2E/x", "morvenet://settings/x"},
      {"morvenet://settings/up dates", "morvenet://settings/up%20dates"},
      {"morvenet://settings/\xc3\xbc", "morvenet://settings/%C3%BC"},
      {"morvenet://SETTINGS/x", "morvenet://SETTINGS/x"},  // an opaque host keeps its case
      {"morvenet://settings/updates?x=1 2#f g", "morvenet://settings/updates?x=1%202#f%20g"},
      {" morvenet://set\ttings/upd\nates\n", "morvenet://settings/updates"},
      {"morvenet:settings", "morvenet:settings"},
      {"morvenet://u:p@settings:080/", "morvenet://u:p@settings:80/"},
      {"morvenet://set tings", std::nullopt},
      {"morvenet://settings:99999", std::nullopt},
      {"morvenet://settings:8x", std::nullopt},
      {"https://settings/updates", std::nullopt},
      {"1morvenet://x", std::nullopt},
      {"settings", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(serialise_url(in), want) << in;
}

TEST(DeepLinkUrl, ArgumentsThatAreLinks) {
  const std::vector<std::string> args = {"tarvik_desktop", "MORVENET://settings/updates", "--flag",
                                         "morvenetx://a",  "Morvenet:settings",           "morvenet",
                                         "morvenet://bad host"};
  EXPECT_EQ(urls_from_args(args), (std::vector<std::string>{"morvenet://settings/updates", "morvenet:settings"}));
  EXPECT_TRUE(urls_from_args({"tarvik_desktop"}).empty());
}

TEST(DeepLinkDesktopEntry, ExecQuoting) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/tarvik_desktop", "/usr/bin/tarvik_desktop"},
      {"/home/a b/tarvik_desktop", R"("/home/a b/tarvik_desktop")"},
      {"/opt/100%/t", "/opt/100%%/t"},
      {"/p/$x", R"("/p/\\$x")"},
      {"/p/a\"b", R"("/p/a\\"b")"},
      {"/p/a\\b", R"("/p/a\\\\b")"},
      {"/p/it's", R"("/p/it's")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(exec_argument(in), want) << in;
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return "popen failed";
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int rc = pclose(p);
  if (rc != 0) out += "(exit " + std::to_string(rc) + ")";
  return out;
}

TEST(DeepLinkDesktopEntry, ValidatesAndBecomesTheDefaultHandler) {
  namespace fs = std::filesystem;
  const fs::path home = fs::temp_directory_path() / ("deep-link-test-" + std::to_string(::getpid()));
  fs::remove_all(home);
  const fs::path apps = home / "data" / "applications";
  fs::create_directories(apps);
  fs::create_directories(home / "config");
  const fs::path entry = apps / std::string(kDesktopFile);
  std::ofstream(entry) << desktop_entry("/home/a b/100% sure/tarvik_desktop");
  EXPECT_EQ(run("desktop-file-validate '" + entry.string() + "'"), "");

  auto list = with_default_handler("");
  ASSERT_TRUE(list);
  std::ofstream(home / "config" / "mimeapps.list") << *list;
  const std::string env = "env HOME='" + home.string() + "' XDG_DATA_HOME='" + (home / "data").string() +
                          "' XDG_CONFIG_HOME='" + (home / "config").string() +
                          "' XDG_DATA_DIRS=/nonexistent XDG_CONFIG_DIRS=/nonexistent XDG_CURRENT_DESKTOP= ";
  EXPECT_EQ(run(env + "xdg-mime query default x-scheme-handler/morvenet"), std::string(kDesktopFile) + "\n");
  fs::remove_all(home);
}

TEST(DeepLinkDesktopEntry, DefaultHandlerOnlyWhenNoOtherProgramHoldsIt) {
  const std::string ours = "x-scheme-handler/morvenet=ai.welvi.tarvik-desktop.desktop;";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", "[Default Applications]\n" + ours + "\n"},
      {"[Added Associations]\ntext/plain=a.desktop;\n",
       "[Added Associations]\ntext/plain=a.desktop;\n\n[Default Applications]\n" + ours + "\n"},
      {"[Default Applications]\ntext/html=b.desktop\n",
       "[Default Applications]\n" + ours + "\ntext/html=b.desktop\n"},
      {"[Default Applications]\nx-scheme-handler/morvenet=other.desktop;\n", std::nullopt},
      {"[Default Applications]\n" + ours + "\n", std::nullopt},
      {"[Default Applications]\nx-scheme-handler/morvenet=\n", "[Default Applications]\n" + ours + "\n"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(with_default_handler(in), want) << in;
}

}  // namespace
}  // namespace deep_link
