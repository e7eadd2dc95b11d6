#include "app/observe/installed/installed_apps.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "core/catalog/match.h"
#include "core/inventory/test_tree.h"
#include "core/logging/logging.h"
#include "platform/fake_file_info.h"

namespace installed {
namespace {

using inventory::testing::TempTree;
namespace fi = platform::windows::file_info;
namespace reg = platform::windows::registry;

// The catalogue's identity rule, without any catalogued app.
class PlainCatalogue final : public fi::Catalogue {
 public:
  std::optional<std::string> publisher_from_subject(std::string_view subject) const override {
    return catalog::publisher_from_subject(subject);
  }
  std::optional<std::string> slug_by_package_family(std::string_view, std::optional<std::string_view>) const override {
    return std::nullopt;
  }
  fi::AppIdentity match_package_family_name(std::optional<std::string_view> candidate,
                                            std::optional<std::string_view> product, std::string_view file_name,
                                            std::optional<std::string_view> publisher) const override {
    auto id = catalog::match_package_family_name(candidate, product, file_name, publisher);
    return {id.name, id.publisher};
  }
  bool has_app(std::string_view, std::optional<std::string_view>) const override { return false; }
  std::optional<std::string> match_installed_app(std::string_view, int, std::optional<std::string_view>, std::string_view,
                                                 std::optional<std::string_view>) const override {
    return std::nullopt;
  }
};

// Runs in a fixture folder: the registry's hives below it, and files whose names are the
// Windows paths the registry texts hold (on this platform "C:\App\app.exe" is one file
// name), so the registry rules run over real files.
class RegistryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(tree_.root());
    reg::set_root(tree_ / "registry");
    provider_ = std::make_shared<fi::testing::FakeProvider>();
    info_ = std::make_unique<fi::FileInfo>(provider_, std::make_shared<PlainCatalogue>());
  }
  void TearDown() override {
    reg::set_root(std::nullopt);
    std::filesystem::current_path(old_cwd_);
  }
  // A file named by a Windows path, with its product name and signer.
  void exe(const std::string& windows_path, std::optional<std::string> product, std::optional<std::string> signer) {
    std::ofstream(tree_ / windows_path) << "MZ";
    provider_->add(windows_path, std::move(product), std::move(signer));
  }
  void value(Hive hive, const std::string& key, std::optional<std::string> name, const std::string& text) {
    ASSERT_TRUE(reg::set_string_value(hive, key, name, text));
  }
  EnumerateOptions options() {
    EnumerateOptions o;
    o.identify = [this](const std::filesystem::path& p) { return info_->identify_executable(p); };
    return o;
  }
  InstalledAppSources registry_only() {
    InstalledAppSources s;
    s.uninstall_locations = registry_locations(kUninstallKey);
    s.app_paths_locations = registry_locations(kAppPathsKey);
    return s;
  }

  TempTree tree_;
  std::filesystem::path old_cwd_;
  std::shared_ptr<fi::testing::FakeProvider> provider_;
  std::unique_ptr<fi::FileInfo> info_;
};

std::vector<std::string> rows_of(const std::vector<InstalledApp>& apps) {
  std::vector<std::string> out;
  for (const auto& a : apps) out.push_back(a.name + "|" + a.publisher.value_or("-") + "|" + a.display_name.value_or("-"));
  return out;
}

TEST(RegistryLocations, ThreeLocations) {
  EXPECT_EQ(registry_locations(kUninstallKey),
            (std::vector<RegistryLocation>{
                {Hive::local_machine, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
                {Hive::local_machine, "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
                {Hive::current_user, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"}}));
}

TEST_F(RegistryFixture, UninstallAppPathsOrderAndDuplicates) {
  const std::string u = std::string(kUninstallKey) + "\\";
  const std::string a = std::string(kAppPathsKey) + "\\";
  exe("C:\\App\\app.exe", "App", "CN=Acme Corp");
  std::filesystem::create_directory(tree_ / "C:\\Program Files\\Tool");
  for (const char* n : {"Update.exe", "squirrel.exe", "unins000.exe", "D.exe", "c.exe", "B.exe", "notes.txt"}) {
    std::ofstream(tree_ / "C:\\Program Files\\Tool" / n) << "x";
    exe(std::string("C:\\Program Files\\Tool\\") + n, std::string("Tool ") + n, std::nullopt);
  }
  exe("C:\\Other\\same.exe", "App", "CN=Acme Corp");   // same name and publisher as app.exe
  exe("C:\\Other\\fork.exe", "App", "CN=Someone Else");  // same name, another publisher
  value(Hive::local_machine, u + "first", "DisplayName", "  First App  ");
  value(Hive::local_machine, u + "first", "DisplayIcon", "C:\\App\\app.exe,0");
  value(Hive::local_machine, u + "second", "displayicon", "\"c:/app/APP.EXE\",0");
  value(Hive::local_machine, u + "second", "DisplayName", "Second");
  value(Hive::local_machine, u + "tool", "InstallLocation", "C:\\Program Files\\Tool\\");
  value(Hive::local_machine, u + "blank", "DisplayIcon", "   ");
  value(Hive::local_machine, u + "expand", "DisplayIcon", "%ProgramFiles%\\x.exe");
  value(Hive::current_user, u + "user", "DisplayIcon", "C:\\Other\\same.exe");
  value(Hive::current_user, u + "user2", "DisplayIcon", "C:\\Other\\fork.exe --flag");
  value(Hive::local_machine, a + "app.exe", std::nullopt, "\"C:\\App\\app.exe\"");
  value(Hive::local_machine, a + "missing.exe", std::nullopt, "C:\\Nowhere\\missing.exe");

  logging::CapturingSink* sink = nullptr;
  auto owned = std::make_shared<logging::CapturingSink>();
  sink = owned.get();
  auto cfg = logging::agent_config();
  cfg.max_level = logging::Level::Trace;
  logging::install(owned, cfg);
  const auto apps = enumerate_installed_apps(registry_only(), options());
  logging::uninstall();
  EXPECT_EQ(rows_of(apps), (std::vector<std::string>{
                               "App|Acme Corp|First App",
                               "Tool B.exe|-|-",
                               "Tool c.exe|-|-",
                               "Tool D.exe|-|-",
                               "App|Someone Else|-",
                           }));
  // The missing HKLM WOW6432Node key and the missing HKCU App Paths key log nothing.
  EXPECT_TRUE(sink->lines().empty()) << sink->lines().front();
}

TEST_F(RegistryFixture, UnreadableSourcesAreNamedOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to read the hive as uid 65534";
  value(Hive::local_machine, std::string(kUninstallKey) + "\\x", "DisplayIcon", "C:\\App\\app.exe");
  ASSERT_TRUE(std::filesystem::exists(tree_ / "registry/hklm.json"));
  std::filesystem::permissions(tree_ / "registry/hklm.json", std::filesystem::perms::owner_read |
                                                                 std::filesystem::perms::owner_write);
  std::filesystem::permissions(tree_.root(), std::filesystem::perms::all);
  std::filesystem::create_directory(tree_ / "private-applications");
  std::filesystem::permissions(tree_ / "private-applications", std::filesystem::perms::owner_all);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    auto sink = std::make_shared<logging::CapturingSink>();
    auto cfg = logging::agent_config();
    cfg.max_level = logging::Level::Trace;
    logging::install(sink, cfg);
    auto sources = registry_only();
    sources.linux_sources.desktop_dirs = {tree_ / "private-applications", tree_ / "missing-applications"};
    const auto apps = enumerate_installed_apps(sources, options());
    logging::uninstall();
    std::string report;
    for (const auto& l : sink->lines()) report += l + "\n";
    report += "apps " + std::to_string(apps.size()) + "\n";
    (void)!::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::size_t count = 0;
  for (std::size_t at = report.find("installed apps: cannot list "); at != std::string::npos;
       at = report.find("installed apps: cannot list ", at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << report;
  EXPECT_NE(report.find("[DEBUG] installed apps: cannot list Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall: "),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("apps 0"), std::string::npos) << report;
  // A desktop folder the user may not read is named once; a missing one is not.
  EXPECT_NE(report.find("installed apps: cannot read the folder " + (tree_ / "private-applications").string() + ": "),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("missing-applications"), std::string::npos) << report;
}

// A desktop entry is named by its Name and carries its program's file name as the
// program's process is named (Cursor's .deb: Name=Cursor, Exec=/usr/share/cursor/cursor).
TEST_F(RegistryFixture, DesktopEntryNamesItsProgram) {
  const auto program = tree_ / "usr/share/cursor/Cursor";
  tree_.write("usr/share/cursor/Cursor", "\x7f" "ELF");
  tree_.write("applications/cursor.desktop",
              "[Desktop Entry]\nType=Application\nName=Cursor\nExec=" + program.string() + " %F\n");
  InstalledAppSources sources;
  sources.linux_sources.desktop_dirs = {tree_ / "applications"};
  const auto apps = enumerate_installed_apps(sources, options());
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0], (InstalledApp{"Cursor", std::nullopt, "Cursor", "cursor"}));
}

TEST(PackagedApps, FamilyBounds) {
  std::vector<PackageFacts> one = {{"Acme.App_1.0_x64__abc", std::string("Acme App"), std::string("CN=Acme Corp"), 3}};
  EXPECT_EQ(rows_of(family_apps(" Acme.App_abc ", one)), (std::vector<std::string>{"Acme.App_abc|Acme Corp|Acme App"}));
  EXPECT_TRUE(family_apps("F", std::vector<PackageFacts>(65, one[0])).empty());
  EXPECT_EQ(family_apps("F", std::vector<PackageFacts>(64, one[0])).size(), 1u);  // one app: same name and publisher
  EXPECT_TRUE(family_apps("F", {}).empty());
  EXPECT_TRUE(no_packaged_apps()->family_packages("F").empty());
}

TEST(PushUniqueApp, NameAndPublisher) {
  std::vector<InstalledApp> v;
  push_unique_app(v, {"a", std::nullopt, "x"});
  push_unique_app(v, {"a", std::nullopt, "y"});
  push_unique_app(v, {"a", std::string("P"), std::nullopt});
  push_unique_app(v, {"a", std::string("P"), std::nullopt});
  EXPECT_EQ(rows_of(v), (std::vector<std::string>{"a|-|x", "a|P|-"}));
  EXPECT_EQ(installed_apps_json(v), R"([{"name":"a","display_name":"x"},{"name":"a","publisher":"P"}])");
}

}  // namespace
}  // namespace installed
