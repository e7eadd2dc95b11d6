#include "cli/user_path/user_path.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/linux/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::windows::registry;
using platform::testing::TempDir;
using shims::ShimsFolderForms;
using shims::StepOutcome;

const std::string kBin = "C:\\Users\\u\\AppData\\Local\\Morvenet\\bin";
const std::string kName = "HKCU\\Environment\\Path";

TEST(PathEntries, SameFolderUnderEachRule) {
  struct Case {
    std::string a, b;
    bool linux_same, windows_same;
  };
  const std::vector<Case> cases = {
      {"/home/u/bin", "/home/u/bin/", true, true},
      {"/home/u/Bin", "/home/u/bin", false, true},
      {"", "", false, false},
      {"/", "/", false, false},
      {"\"C:\\A\\\"", "c:/a", false, true},
      {"  C:\\a\\\\ ", "C:\\a", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shims::same_path(c.a, c.b), c.linux_same) << c.a << " | " << c.b;
    EXPECT_EQ(shims::same_windows_path(c.a, c.b), c.windows_same) << c.a << " | " << c.b;
  }
}

TEST(PathEntries, RebuildingTheText) {
  const std::vector<std::string> forms = shims::entry_forms(ShimsFolderForms{kBin, true});
  struct Case {
    std::string old_text, first, without;
  };
  const std::vector<Case> cases = {
      {"C:\\a;;C:\\b;", kBin + ";C:\\a;;C:\\b;", "C:\\a;;C:\\b;"},
      {"", kBin, ""},
      {"C:\\users\\U\\appdata\\local\\morvenet\\BIN;C:\\a", kBin + ";C:\\a", "C:\\a"},
      {"C:/Users/u/AppData/Local/Morvenet/bin/;C:\\a", kBin + ";C:\\a", "C:\\a"},
      {"C:\\Users\\u\\AppData\\Local\\Morvenet\\bin\\\\", kBin, ""},
      {"\"" + kBin + "\";C:\\a", kBin + ";C:\\a", "C:\\a"},
      {"C:\\a;%LOCALAPPDATA%\\Morvenet\\bin", kBin + ";C:\\a", "C:\\a"},
      {kBin, kBin, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shims::with_entry_first(c.old_text, kBin, forms), c.first) << c.old_text;
    EXPECT_EQ(shims::without_entries(c.old_text, forms), c.without) << c.old_text;
  }
  EXPECT_EQ(shims::with_entry_appended("C:\\a;", "C:\\p", {"C:\\p"}), "C:\\a;;C:\\p");
  EXPECT_EQ(shims::with_entry_appended("C:\\a;c:/P/", "C:\\p", {"C:\\p"}), "C:\\a;c:/P/");
  EXPECT_EQ(shims::with_entry_appended("", "C:\\p", {"C:\\p"}), "C:\\p");
}

TEST(PathEntries, ExpandingReferences) {
  auto lookup = [](std::string_view name) -> std::optional<std::string> {
    if (name == "SystemRoot") return "C:\\Windows";
    if (name == "A") return "1";
    return std::nullopt;
  };
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"%SystemRoot%\\system32;%UNDEFINED%\\x", "C:\\Windows\\system32;%UNDEFINED%\\x"},
      {"%%A%", "%1"},
      {"50%", "50%"},
      {"%UNDEFINED%A%", "%UNDEFINED1"},
      {"%A%%A%", "11"},
  };
  for (const auto& c : cases) EXPECT_EQ(shims::expand_env_refs(c.in, lookup), c.out) << c.in;
}

TEST(PathEntries, MachinePathEntries) {
  EXPECT_EQ(shims::path_entries_without_dir(" /usr/bin ;;\"/opt/x\":/s/bin/;/usr/local/bin", "/s/bin"),
            (std::vector<std::string>{"/usr/bin", "/opt/x", "/usr/local/bin"}));
  EXPECT_EQ(shims::path_from_environment_file("LANG=C\nPATH=\"/usr/bin:/bin\"\n"), "/usr/bin:/bin");
  EXPECT_EQ(shims::path_from_environment_file("LANG=C\n"), std::nullopt);
}

TEST(PathEntries, EntryTextRefusals) {
  EXPECT_EQ(shims::path_entry_text("C:\\a;b").error().message, "C:\\a;b holds a ';' and cannot be a Path entry");
  EXPECT_EQ(shims::path_entry_text("/a\xff").error().message, "/a\xef\xbf\xbd is not a UTF-8 path");
  EXPECT_EQ(*shims::path_entry_text("/opt/morvenet"), "/opt/morvenet");
}

// The user Path in a registry stand-in of its own; the notifier counts the broadcasts.
class UserPath : public ::testing::Test {
 protected:
  void SetUp() override { reg::set_root(tmp_.path()); }
  void TearDown() override { reg::set_root(std::nullopt); }

  void set(const reg::Value& v) { ASSERT_TRUE(reg::set_value(reg::Hive::current_user, "Environment", "Path", v)); }
  std::optional<reg::Value> get() { return *reg::get_value(reg::Hive::current_user, "Environment", "Path"); }
  shims::ChangeNotifier notifier() {
    return [this] { ++broadcasts_; };
  }

  TempDir tmp_;
  int broadcasts_ = 0;
};

TEST_F(UserPath, ShimsFirstAndRemoved) {
  const ShimsFolderForms from_lad{kBin, true}, from_home{"/home/u/.local/share/Morvenet/bin", false};
  struct Case {
    std::string name;
    std::optional<reg::Value> before;
    ShimsFolderForms folder;
    reg::Value after_install;
    std::optional<reg::Value> after_uninstall;
  };
  const std::vector<Case> cases = {
      {"absent, from LOCALAPPDATA", std::nullopt, from_lad, reg::Value::expand_sz("%LOCALAPPDATA%\\Morvenet\\bin"),
       std::nullopt},
      {"absent, from HOME", std::nullopt, from_home, reg::Value::expand_sz(from_home.text), std::nullopt},
      {"REG_SZ gets the literal folder", reg::Value::sz("C:\\a;;C:\\b;"), from_lad,
       reg::Value::sz(kBin + ";C:\\a;;C:\\b;"), reg::Value::sz("C:\\a;;C:\\b;")},
      {"an old form second", reg::Value::expand_sz("C:\\a;c:/users/u/appdata/local/morvenet/bin"), from_lad,
       reg::Value::expand_sz("%LOCALAPPDATA%\\Morvenet\\bin;C:\\a"), reg::Value::expand_sz("C:\\a")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(reg::delete_value("Environment", "Path"));
    if (c.before) set(*c.before);
    broadcasts_ = 0;
    EXPECT_EQ(shims::put_shims_first_in_user_path(c.folder, "Environment", notifier()).kind,
              StepOutcome::Kind::changed);
    EXPECT_EQ(get(), c.after_install);
    EXPECT_EQ(broadcasts_, 1);
    EXPECT_EQ(shims::put_shims_first_in_user_path(c.folder, "Environment", notifier()).kind,
              StepOutcome::Kind::unchanged);
    EXPECT_EQ(broadcasts_, 1);
    EXPECT_EQ(shims::remove_shims_from_user_path(c.folder, "Environment", notifier()).kind, StepOutcome::Kind::changed);
    EXPECT_EQ(get(), c.after_uninstall);
    EXPECT_EQ(broadcasts_, 2);
    EXPECT_EQ(shims::remove_shims_from_user_path(c.folder, "Environment", notifier()).kind,
              StepOutcome::Kind::unchanged);
    EXPECT_EQ(broadcasts_, 2);
  }
}

TEST_F(UserPath, AValueOfAnotherTypeIsNotTouched) {
  const reg::Value multi = reg::Value::multi_sz({"C:\\a", "C:\\b"});
  set(multi);
  const std::string expected = "cannot read " + kName + ": the Path value is neither REG_SZ nor REG_EXPAND_SZ";
  const auto first = shims::put_shims_first_in_user_path({kBin, true}, "Environment", notifier());
  EXPECT_EQ(first.kind, StepOutcome::Kind::failed);
  EXPECT_EQ(first.message, expected);
  EXPECT_EQ(shims::remove_shims_from_user_path({kBin, true}, "Environment", notifier()).message, expected);
  EXPECT_EQ(shims::install_path("/opt/m", "Environment", notifier()).error().message, expected);
  EXPECT_EQ(get(), multi);
  EXPECT_EQ(broadcasts_, 0);
}

TEST_F(UserPath, InstallPathLimitsAndForms) {
  // 32767 units exactly: written; one more: refused. "\xf0\x9f\x98\x80" counts two units.
  const std::string folder = "/opt/m";
  const std::string emoji = "\xf0\x9f\x98\x80";
  std::string filler = emoji + std::string(32767 - 2 - 1 - folder.size(), 'a');
  ASSERT_EQ(shims::utf16_units(filler + ";" + folder), 32767u);
  set(reg::Value::sz(filler));
  EXPECT_EQ(shims::install_path(folder, "Environment", notifier()), true);
  EXPECT_EQ(get()->text, filler + ";" + folder);

  set(reg::Value::sz(filler + "b"));
  broadcasts_ = 0;
  auto longer = shims::install_path(folder, "Environment", notifier());
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().message, kName + " would be longer than 32767 characters with /opt/m; left as it is");
  EXPECT_EQ(get()->text, filler + "b");
  EXPECT_EQ(broadcasts_, 0);

  // Already present in another form: nothing written.
  set(reg::Value::expand_sz("/usr/bin;\"/opt/m/\""));
  EXPECT_EQ(shims::install_path(folder, "Environment", notifier()), false);
  EXPECT_EQ(broadcasts_, 0);
  EXPECT_EQ(shims::uninstall_path(folder, "Environment", notifier()), true);
  EXPECT_EQ(get(), reg::Value::expand_sz("/usr/bin"));

  // The only entry: the value goes.
  set(reg::Value::sz("/opt/m"));
  EXPECT_EQ(shims::uninstall_path(folder, "Environment", notifier()), true);
  EXPECT_EQ(get(), std::nullopt);
  EXPECT_EQ(shims::uninstall_path(folder, "Environment", notifier()), false);

  EXPECT_EQ(shims::install_path("/opt/a;b", "Environment", notifier()).error().message,
            "/opt/a;b holds a ';' and cannot be a Path entry");
  EXPECT_EQ(shims::uninstall_path("/opt/a;b", "Environment", notifier()).error().message,
            "/opt/a;b holds a ';' and cannot be a Path entry");
}

TEST_F(UserPath, MachinePathFromTheRegistryOrEtcEnvironment) {
  const fs::path etc = tmp_.path() / "environment";
  std::ofstream(etc) << "PATH=\"/usr/local/bin:/usr/bin\"\n";
  auto lookup = [](std::string_view n) -> std::optional<std::string> {
    return n == "SystemRoot" ? std::optional<std::string>("/win") : std::nullopt;
  };
  EXPECT_EQ(shims::machine_path_text(lookup, etc.string()), "/usr/local/bin:/usr/bin");
  EXPECT_EQ(shims::machine_path_text(lookup, (tmp_.path() / "none").string()), "");
  ASSERT_TRUE(reg::set_value(reg::Hive::local_machine, shims::kMachinePathKey, "Path",
                             reg::Value::expand_sz("%SystemRoot%\\system32;%UNDEFINED%\\x")));
  EXPECT_EQ(shims::machine_path_text(lookup, etc.string()), "/win\\system32;%UNDEFINED%\\x");
}

}  // namespace
