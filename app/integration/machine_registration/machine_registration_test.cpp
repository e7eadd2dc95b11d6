#include "app/integration/machine_registration/machine_registration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/registry.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::windows::registry;
using native_messaging::register_machine;

struct TempDir {
  TempDir() {
    std::string t = (fs::temp_directory_path() / "machine-reg-XXXXXX").string();
    path = ::mkdtemp(t.data());
    ::chmod(path.c_str(), 0755);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

std::optional<std::string> read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class MachineRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the machine-wide folders are trusted only when root's; run as root";
    reg::set_root(dir.path / "registry");
    for (const auto& p : {dir.path / "opt" / "Morvenet", dir.path / "etc", dir.path / "home", dir.path / "sys"}) {
      fs::create_directories(p);
      ::chmod(p.c_str(), 0755);
    }
    ::chmod((dir.path / "opt").c_str(), 0755);
    program = dir.path / "opt" / "Morvenet" / "tarvik_desktop";
    std::ofstream(program) << "agent";
    env.program = program.string();
    env.runs_from_program_files = true;
    env.elevated = true;
    env.roots = tool_config::MachineRoots{dir.path / "opt", dir.path / "etc", dir.path / "home"};
    env.folder_roots = {dir.path / "home" / ".config", dir.path / "home", dir.path / "sys"};
    env.policy.signer = hook_exe_trust::digest_identity;
  }
  void TearDown() override { reg::set_root(std::nullopt); }

  std::string key(std::string_view browser) const {
    return *native_host::registry_key_for_browser(browser, native_host::kCurrentHost);
  }
  fs::path manifests() const { return program.parent_path() / "NativeMessagingHosts"; }

  TempDir dir;
  fs::path program;
  native_messaging::MachineEnv env;
};

TEST_F(MachineRegistration, RefusalsComeBeforeAnything) {
  auto e = env;
  e.runs_from_program_files = false;
  EXPECT_EQ(register_machine(true, e), 64);
  EXPECT_EQ(register_machine(false, e), 64);
  e = env;
  e.elevated = false;
  EXPECT_EQ(register_machine(true, e), 77);
  EXPECT_FALSE(fs::exists(manifests()));
  e = env;
  e.roots.reset();
  EXPECT_EQ(register_machine(true, e), 1);
}

TEST_F(MachineRegistration, RegisterThenUnregister) {
  ASSERT_EQ(register_machine(true, env), 0);
  const fs::path chromium = native_host::manifest_file_path(manifests(), false, native_host::kCurrentHost);
  const fs::path firefox = native_host::manifest_file_path(manifests(), true, native_host::kCurrentHost);
  EXPECT_EQ(reg::get_string_value(reg::Hive::local_machine, key("chrome")).value(), chromium.string());
  EXPECT_EQ(reg::get_string_value(reg::Hive::local_machine, key("edge")).value(), chromium.string());
  EXPECT_EQ(reg::get_string_value(reg::Hive::local_machine, key("firefox")).value(), firefox.string());
  const auto m = base::parse_strict(*read(chromium));
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)["path"], program.string());
  const std::string copy = std::string(native_host::kCurrentHost) + ".json";
  EXPECT_EQ(read(dir.path / "sys/etc/opt/chrome/native-messaging-hosts" / copy), read(chromium));
  EXPECT_EQ(read(dir.path / "sys/usr/lib/mozilla/native-messaging-hosts" / copy), read(firefox));

  // Another installation's key stays; ours go, with the manifests, copies and folders.
  const std::string other = *native_host::registry_key_for_browser("edge", native_host::kLegacyHost);
  ASSERT_TRUE(reg::set_string_value(reg::Hive::local_machine, other, std::nullopt, "/srv/other/NativeMessagingHosts/x.json"));
  ASSERT_EQ(register_machine(false, env), 0);
  EXPECT_EQ(reg::get_string_value(reg::Hive::local_machine, key("chrome")).value(), std::nullopt);
  EXPECT_EQ(reg::get_string_value(reg::Hive::local_machine, key("firefox")).value(), std::nullopt);
  EXPECT_EQ(reg::get_string_value(reg::Hive::local_machine, other).value(), "/srv/other/NativeMessagingHosts/x.json");
  EXPECT_FALSE(fs::exists(manifests()));
  EXPECT_FALSE(fs::exists(dir.path / "sys/etc/opt/chrome/native-messaging-hosts" / copy));
  // The folders the registration made are gone, a browser's own folder with files stays.
  for (const char* made : {"etc/opt/chrome", "etc/opt/edge", "usr/lib/mozilla", "etc/chromium"})
    EXPECT_FALSE(fs::exists(dir.path / "sys" / made)) << made;
  EXPECT_TRUE(fs::exists(dir.path / "sys/etc/opt"));
  ASSERT_EQ(register_machine(true, env), 0);
  std::ofstream(dir.path / "sys/etc/chromium/master_preferences") << "{}";
  ASSERT_EQ(register_machine(false, env), 0);
  EXPECT_TRUE(fs::exists(dir.path / "sys/etc/chromium/master_preferences"));
  EXPECT_FALSE(fs::exists(dir.path / "sys/etc/chromium/native-messaging-hosts"));
  // Nothing registered: a second run succeeds too.
  EXPECT_EQ(register_machine(false, env), 0);
}

TEST_F(MachineRegistration, AKeyWhoseManifestStartsAProgramOfOursGoes) {
  // A manifest elsewhere that starts a program inside this installation's folder.
  const fs::path elsewhere = dir.path / "elsewhere.json";
  std::ofstream(elsewhere) << R"({"path":")" << program.string() << R"("})";
  ASSERT_TRUE(reg::set_string_value(reg::Hive::local_machine, key("chrome"), std::nullopt, elsewhere.string()));
  fs::create_directories(manifests());
  std::ofstream(manifests() / "README") << "kept";
  EXPECT_EQ(register_machine(false, env), 0);
  EXPECT_EQ(reg::get_string_value(reg::Hive::local_machine, key("chrome")).value(), std::nullopt);
  EXPECT_TRUE(fs::exists(manifests() / "README"));  // a folder with other files stays
}

TEST(MachineRegistrationKeys, Ownership) {
  using native_messaging::host_key_is_ours;
  EXPECT_TRUE(host_key_is_ours("/opt/M/NativeMessagingHosts/chromium/h.json", "/opt/M/NativeMessagingHosts/chromium/h.json",
                               std::nullopt, "/opt/M"));
  EXPECT_TRUE(host_key_is_ours("/x/h.json", "/opt/M/NativeMessagingHosts/chromium/h.json", "/opt/M/tarvik_desktop", "/opt/M"));
  EXPECT_FALSE(host_key_is_ours("/x/h.json", "/opt/M/NativeMessagingHosts/chromium/h.json", "/opt/Other/tarvik_desktop", "/opt/M"));
  EXPECT_FALSE(host_key_is_ours("/x/h.json", "/opt/M/NativeMessagingHosts/chromium/h.json", std::nullopt, "/opt/M"));
}

}  // namespace
