// A profile that Debian's Firefox ESR makes itself on a fresh home, with an add-on it
// installed at its first start, read where that Firefox puts it (below the configuration
// folder), where older versions keep it (~/.mozilla/firefox), and from both at once.
#include <gtest/gtest.h>

#include <chrono>

#include "app/observe/installed/ext_inventory.h"
#include "core/browsers/firefox.h"
#include "core/inventory/test_tree.h"
#include "platform/proc.h"

namespace ext_inventory {
namespace {

namespace fs = std::filesystem;
using inventory::testing::TempTree;

const fs::path kFirefox = "/usr/bin/firefox-esr";
const std::string kSalt(64, 'f');
constexpr auto kBrowserRun = std::chrono::seconds(180);

std::optional<proc::Captured> run(const fs::path& program, std::vector<std::string> args, const fs::path& home) {
  proc::Command c;
  c.program = program;
  c.args = std::move(args);
  c.env = std::vector<std::string>{"HOME=" + home.string(), "PATH=/usr/bin:/bin", "LC_ALL=C"};
  c.cwd = home;
  return proc::run_captured_status(std::move(c), kBrowserRun, 1 << 20, true);
}

// An unsigned WebExtension as an .xpi (a zip with its manifest), packed by Python's
// zipfile.
bool write_xpi(const fs::path& xpi, const fs::path& home) {
  const std::string script =
      "import json, sys, zipfile\n"
      "m = {'manifest_version': 2, 'name': 'GPT Helper', 'version': '1.2', 'permissions': ['storage'],\n"
      "     'browser_specific_settings': {'gecko': {'id': 'gpt-helper@example.test'}}}\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    z.writestr('manifest.json', json.dumps(m))\n";
  const auto r = run("/usr/bin/python3", {"-c", script, xpi.string()}, home);
  return r && r->exit_code == 0 && fs::is_regular_file(xpi);
}

std::vector<std::string> rows_of(const browsers::ExtensionInventory& inv) {
  std::vector<std::string> out;
  for (const auto& p : inv.browser_profiles)
    if (p.browser == "firefox") out.push_back("profile " + p.profile_dir + " " + p.profile_name.value_or("-"));
  for (const auto& e : inv.browser_extensions)
    if (e.browser == "firefox" && e.install_type == "normal")
      out.push_back("add-on " + e.profile_dir + " " + e.extension_id + " " + e.name + " " + e.version.value_or("-") +
                    (e.enabled ? " enabled" : " disabled"));
  return out;
}

browsers::ExtensionInventory scan(const fs::path& home) {
  return scan_profiles(browsers::browser_roots(home / ".local/share", home / ".config", home), kSalt);
}

TEST(FirefoxEsrProfile, ReadInTheNewPlaceTheOldAndBoth) {
  if (!fs::exists(kFirefox)) GTEST_SKIP() << "firefox-esr is not installed (scripts/install-deps.sh installs it)";
  TempTree t;
  const fs::path home = t / "home";
  fs::create_directories(home);
  const auto made = run(kFirefox, {"--headless", "-CreateProfile", "p"}, home);
  ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->output : "did not run");
  const fs::path place = home / ".config/mozilla/firefox";
  const auto ini = read_profile_file(place / "profiles.ini");
  ASSERT_TRUE(ini) << "Firefox ESR made no profiles.ini in " << place;
  const auto entries = browsers::parse_profiles_ini(*ini);
  ASSERT_EQ(entries.size(), 1u) << *ini;
  const std::string dir = entries[0].path;

  // Started once, Firefox installs the add-on it finds in the profile.
  const fs::path profile = place / dir;
  fs::create_directories(profile / "extensions");
  t.write("home/.config/mozilla/firefox/" + dir + "/user.js",
          "user_pref(\"xpinstall.signatures.required\", false);\nuser_pref(\"extensions.autoDisableScopes\", 0);\n");
  ASSERT_TRUE(write_xpi(profile / "extensions/gpt-helper@example.test.xpi", home));
  const auto started = run(kFirefox, {"--headless", "-P", "p", "--screenshot", (home / "shot.png").string(), "about:blank"},
                           home);
  ASSERT_TRUE(started) << "Firefox ESR did not end in time";
  ASSERT_TRUE(fs::exists(profile / "extensions.json")) << started->output;

  const std::vector<std::string> want = {"profile " + dir + " p",
                                         "add-on " + dir + " gpt-helper@example.test GPT Helper 1.2 enabled"};
  EXPECT_EQ(rows_of(scan(home)), want) << "below the configuration folder";

  fs::create_directories(home / ".mozilla");
  fs::rename(place, home / ".mozilla/firefox");
  EXPECT_EQ(rows_of(scan(home)), want) << "in ~/.mozilla/firefox";

  // Both places reach the one profile folder: it is read once.
  fs::create_directory_symlink(home / ".mozilla/firefox", place);
  EXPECT_EQ(rows_of(scan(home)), want) << "both places";
}

}  // namespace
}  // namespace ext_inventory
