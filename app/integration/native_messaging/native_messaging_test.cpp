#include "app/integration/native_messaging/native_messaging.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "platform/registry.h"

namespace native_messaging {
namespace {

namespace reg = platform::windows::registry;
using native_host::kCurrentHost;

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fixture home with the registry stand-in below it.
class NativeMessagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nm-test-XXXXXX";
    root = mkdtemp(tmpl);
    reg::set_root(root / "registry");
    env.program_path = "/opt/Morvenet/tarvik_desktop";
    env.state_dir = root / "home/.local/share/ai.welvi.tarvik-desktop";
    env.local_app_data = root / "home/.local/share";
    env.profile = root / "home";
    env.folder_roots = {root / "home/.config", root / "home", root / "sys"};
  }
  void TearDown() override {
    reg::set_root(std::nullopt);
    fs::remove_all(root);
  }
  fs::path manifests() const { return *env.state_dir / "NativeMessagingHosts"; }
  std::optional<std::string> value(Hive hive, const std::string& key) const {
    auto v = reg::get_string_value(hive, key);
    return v ? *v : std::nullopt;
  }
  std::vector<fs::path> files_below(const fs::path& dir) const {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir));
    std::sort(out.begin(), out.end());
    return out;
  }
  // A machine-wide registration of the chromium manifest naming `program`.
  void machine_registration(const std::string& browser, const std::string& program) {
    const fs::path m = root / "opt/NativeMessagingHosts/chromium" / (std::string(kCurrentHost) + ".json");
    ASSERT_TRUE(write_manifest_file(m, native_host::manifest_for_browser(false, kCurrentHost, program)));
    ASSERT_TRUE(reg::set_string_value(Hive::local_machine, *native_host::registry_key_for_browser(browser, kCurrentHost),
                                      std::nullopt, m.string()));
  }
  fs::path root;
  Env env;
};

TEST_F(NativeMessagingTest, StartWritesManifestsValuesAndBrowserCopies) {
  // A hand-edited manifest is rewritten.
  const fs::path chromium = manifests() / "chromium" / "ai.morvenet.tarvik_desktop.json";
  fs::create_directories(chromium.parent_path());
  std::ofstream(chromium) << "{\"edited\":true}";
  ensure_registered(env);
  const std::string chromium_text =
      native_host::manifest_text(native_host::manifest_for_browser(false, kCurrentHost, *env.program_path));
  const std::string firefox_text =
      native_host::manifest_text(native_host::manifest_for_browser(true, kCurrentHost, *env.program_path));
  const fs::path firefox = manifests() / "firefox" / "ai.morvenet.tarvik_desktop.json";
  EXPECT_EQ(read_all(chromium), chromium_text);
  EXPECT_EQ(read_all(firefox), firefox_text);
  EXPECT_EQ(value(Hive::current_user, "Software\\Google\\Chrome\\NativeMessagingHosts\\ai.morvenet.tarvik_desktop"),
            chromium.string());
  EXPECT_EQ(value(Hive::current_user, "Software\\Microsoft\\Edge\\NativeMessagingHosts\\ai.morvenet.tarvik_desktop"),
            chromium.string());
  EXPECT_EQ(value(Hive::current_user, "Software\\Mozilla\\NativeMessagingHosts\\ai.morvenet.tarvik_desktop"),
            firefox.string());
  const fs::path home = root / "home";
  for (const char* copy : {".config/google-chrome/NativeMessagingHosts/ai.morvenet.tarvik_desktop.json",
                           ".config/chromium/NativeMessagingHosts/ai.morvenet.tarvik_desktop.json",
                           ".config/microsoft-edge/NativeMessagingHosts/ai.morvenet.tarvik_desktop.json"})
    EXPECT_EQ(read_all(home / copy), chromium_text) << copy;
  EXPECT_EQ(read_all(home / ".mozilla/native-messaging-hosts/ai.morvenet.tarvik_desktop.json"), firefox_text);
  EXPECT_EQ(files_below(manifests()), (std::vector<fs::path>{"chromium/ai.morvenet.tarvik_desktop.json",
                                                               "firefox/ai.morvenet.tarvik_desktop.json"}));
  EXPECT_FALSE(fs::exists(root / "sys"));  // nothing machine-wide
}

TEST_F(NativeMessagingTest, AStartThatFindsItsRegistrationInPlaceWritesNothing) {
  ensure_registered(env);
  // Every file of the registration and of the registry stand-in, by inode: a file written
  // again is a new one.
  auto files = [&] {
    std::map<fs::path, ino_t> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) {
        struct stat st {};
        EXPECT_EQ(::lstat(e.path().c_str(), &st), 0);
        out[e.path()] = st.st_ino;
      }
    return out;
  };
  const auto before = files();
  ensure_registered(env);
  EXPECT_EQ(files(), before);

  // A copy whose text, mode or kind differs is written again.
  const fs::path home = root / "home";
  const fs::path chrome = home / ".config/google-chrome/NativeMessagingHosts/ai.morvenet.tarvik_desktop.json";
  const fs::path chromium = home / ".config/chromium/NativeMessagingHosts/ai.morvenet.tarvik_desktop.json";
  const fs::path firefox = home / ".mozilla/native-messaging-hosts/ai.morvenet.tarvik_desktop.json";
  const std::string chromium_text = read_all(chromium);
  const std::string firefox_text = read_all(firefox);
  std::ofstream(chrome, std::ios::app) << " ";
  fs::permissions(chromium, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  fs::remove(firefox);
  fs::create_symlink(manifests() / "firefox" / "ai.morvenet.tarvik_desktop.json", firefox);
  ensure_registered(env);
  for (const auto& [path, text] : {std::pair{chrome, chromium_text}, {chromium, chromium_text}, {firefox, firefox_text}}) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
    EXPECT_EQ(st.st_mode & 07777, 0644u) << path;
    EXPECT_EQ(read_all(path), text) << path;
  }
}

TEST_F(NativeMessagingTest, MachineRegistrationOfThisProgramSuppressesPerUserWrites) {
  struct Case {
    std::string program;
    bool suppressed;
  };
  const Case cases[] = {{"/opt/Morvenet/tarvik_desktop", true}, {"/opt/morvenet/Tarvik_Desktop", false}};
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    machine_registration("edge", c.program);
    ensure_registered(env);
    EXPECT_EQ(fs::exists(manifests()), !c.suppressed) << c.program;
    EXPECT_EQ(value(Hive::current_user, "Software\\Mozilla\\NativeMessagingHosts\\ai.morvenet.tarvik_desktop").has_value(),
              !c.suppressed)
        << c.program;
    EXPECT_EQ(fs::exists(root / "home/.config/microsoft-edge"), !c.suppressed) << c.program;
  }
}

TEST_F(NativeMessagingTest, LegacyRegistrationsGoOnlyWhenTheyNameTheLegacyManifest) {
  const auto legacy = native_host::legacy_host_entries(Hive::current_user, manifests());
  // Chrome's names the legacy manifest (other separators), Firefox's another file.
  fs::create_directories(legacy[0].manifest_file.parent_path());
  fs::create_directories(legacy[2].manifest_file.parent_path());
  std::ofstream(legacy[0].manifest_file) << "{}";
  std::ofstream(legacy[2].manifest_file) << "{}";
  std::string slashed = legacy[0].manifest_file.string();
  slashed.replace(slashed.rfind('/'), 1, "\\");
  ASSERT_TRUE(reg::set_string_value(Hive::current_user, legacy[0].registry_key, std::nullopt, slashed));
  ASSERT_TRUE(reg::set_string_value(Hive::current_user, legacy[2].registry_key, std::nullopt, "/elsewhere/x.json"));
  const fs::path chrome_copy = root / "home/.config/google-chrome/NativeMessagingHosts/ai.welvi.tarvik_desktop.json";
  fs::create_directories(chrome_copy.parent_path());
  std::ofstream(chrome_copy) << "{}";
  ensure_registered(env);
  EXPECT_FALSE(value(Hive::current_user, legacy[0].registry_key).has_value());
  EXPECT_FALSE(fs::exists(chrome_copy));
  EXPECT_EQ(value(Hive::current_user, legacy[2].registry_key), "/elsewhere/x.json");
  EXPECT_FALSE(fs::exists(legacy[0].manifest_file));
  EXPECT_FALSE(fs::exists(legacy[2].manifest_file));
}

TEST_F(NativeMessagingTest, Status) {
  EXPECT_TRUE(registration_status(env).empty());  // no user-data folder
  // The copies below the browsers' folders do not make a browser appear.
  ensure_registered(env);
  EXPECT_TRUE(fs::exists(root / "home/.config/microsoft-edge/NativeMessagingHosts"));
  EXPECT_TRUE(registration_status(env).empty());
  for (const char* dir : {"google-chrome", "microsoft-edge", "BraveSoftware/Brave-Browser"}) {
    fs::create_directories(root / "home/.config" / dir);
    std::ofstream(root / "home/.config" / dir / "Local State") << "{}";
  }
  using Rows = std::vector<NativeHostStatus>;
  EXPECT_EQ(registration_status(env), (Rows{{"chrome", true}, {"edge", true}}));
  fs::remove(manifests() / "chromium" / "ai.morvenet.tarvik_desktop.json");
  EXPECT_EQ(registration_status(env), (Rows{{"chrome", false}, {"edge", false}}));
  ensure_registered(env);
  EXPECT_EQ(registration_status(env), (Rows{{"chrome", true}, {"edge", true}}));
  // Another description in the per-user manifest: not connected, unless the machine-wide one matches.
  const fs::path chromium = manifests() / "chromium" / "ai.morvenet.tarvik_desktop.json";
  auto m = native_host::manifest_for_browser(false, kCurrentHost, *env.program_path);
  m["description"] = "other";
  ASSERT_TRUE(write_manifest_file(chromium, m));
  EXPECT_EQ(registration_status(env), (Rows{{"chrome", false}, {"edge", false}}));
  machine_registration("chrome", *env.program_path);
  EXPECT_EQ(registration_status(env), (Rows{{"chrome", true}, {"edge", false}}));
}

TEST_F(NativeMessagingTest, DeletingAHostKeyRemovesItsCopies) {
  ensure_registered(env);
  const auto entries = native_host::current_host_entries(Hive::current_user, manifests());
  EXPECT_TRUE(delete_host_key(entries[0], env.folder_roots));
  EXPECT_FALSE(value(Hive::current_user, entries[0].registry_key).has_value());
  EXPECT_FALSE(fs::exists(root / "home/.config/google-chrome/NativeMessagingHosts/ai.morvenet.tarvik_desktop.json"));
  EXPECT_FALSE(fs::exists(root / "home/.config/chromium/NativeMessagingHosts/ai.morvenet.tarvik_desktop.json"));
  EXPECT_TRUE(fs::exists(root / "home/.config/microsoft-edge/NativeMessagingHosts/ai.morvenet.tarvik_desktop.json"));
  EXPECT_TRUE(delete_host_key(entries[0], env.folder_roots));  // nothing left is still success
}

}  // namespace
}  // namespace native_messaging
