#include "platform/login_item.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/linux/test_support.h"
#include "platform/registry.h"

namespace platform::windows::login_item {
namespace {

namespace fs = std::filesystem;
using platform::testing::ScopedEnv;
using platform::testing::TempDir;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::optional<std::string> run_value() {
  auto values = registry::list_string_values(registry::Hive::current_user, kRunKey);
  if (!values) return "error: " + values.error().message;
  for (const auto& [name, data] : *values)
    if (name == kRunValueName) return data;
  return std::nullopt;
}

// A fixture HOME with its own configuration folder and registry.
class LoginItem : public ::testing::Test {
 protected:
  LoginItem()
      : home_("HOME", tmp_.path().string()),
        config_("XDG_CONFIG_HOME", (tmp_.path() / "cfg").string()) {
    registry::set_root(tmp_.path() / "registry");
  }
  ~LoginItem() override { registry::set_root(std::nullopt); }
  fs::path entry() const { return tmp_.path() / "cfg" / "autostart" / std::string(kEntryFileName); }
  std::string program() const { return current_place()->program; }

  TempDir tmp_;
  ScopedEnv home_, config_;
};

TEST_F(LoginItem, EntryCarriesAnyPrintablePathThroughTheEscapes) {
  for (std::string path : {"/opt/Morvenet/tarvik_desktop", "/opt/my app/tarvik desktop", "/a\"b/$c`d\\e%f%%g",
                           "/home/j\xc3\xbcrgen/bin/tarvik"}) {
    auto text = desktop_entry(path);
    ASSERT_TRUE(text) << path;
    EXPECT_EQ(read_entry(*text).program, path) << *text;
    EXPECT_FALSE(read_entry(*text).disabled);
  }
  EXPECT_EQ(*desktop_entry("/opt/a b/$x"),
            "[Desktop Entry]\nType=Application\nName=Morvenet\nExec=\"/opt/a b/\\\\$x\"\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  for (std::string path : std::vector<std::string>{"/opt/a\nb", "/opt/a\tb", "/opt/a\x7f", "/opt/\xff", "bin/x", ""}) {
    auto text = desktop_entry(path);
    ASSERT_FALSE(text) << path;
    EXPECT_EQ(text.error().kind, ErrorKind::invalid_input);
  }
}

TEST_F(LoginItem, ReadingAnEntry) {
  struct Case {
    const char* text;
    std::optional<std::string> program;
    bool disabled;
  } cases[] = {
      {"[Desktop Entry]\nExec=/usr/bin/tarvik --hidden\n", "/usr/bin/tarvik", false},
      {"[Desktop Entry]\nExec = \"/opt/a b/x\" %U\n", "/opt/a b/x", false},
      {"[Desktop Entry]\nExec=/opt/a\\sb\n", "/opt/a", false},  // \s is a blank, and unquoted blanks separate
      {"[Desktop Entry]\nExec=\"/opt/unterminated\n", std::nullopt, false},
      {"[Other]\nExec=/usr/bin/x\n", std::nullopt, false},
      {"[Desktop Entry]\nName=Morvenet\n", std::nullopt, false},
      {"[Desktop Entry]\r\nExec=/usr/bin/x\r\nHidden=true\r\n", "/usr/bin/x", true},
      {"[Desktop Entry]\nExec=/usr/bin/x\nX-GNOME-Autostart-enabled=false\n", "/usr/bin/x", true},
      {"[Desktop Entry]\nExec=/usr/bin/x\nHidden=false\n[Desktop Action a]\nHidden=true\n", "/usr/bin/x", false},
  };
  for (const auto& c : cases) {
    const EntryState s = read_entry(c.text);
    EXPECT_EQ(s.program, c.program) << c.text;
    EXPECT_EQ(s.disabled, c.disabled) << c.text;
  }
}

TEST_F(LoginItem, EnableWritesTheEntryAndTheRunValueAndDisableRemovesBoth) {
  std::vector<std::string> warnings;
  const Warn warn = [&](std::string_view m) { warnings.emplace_back(m); };
  EXPECT_FALSE(is_enabled(warn));
  ASSERT_TRUE(set_enabled(true, warn));
  EXPECT_TRUE(is_enabled(warn));

  struct stat st {};
  ASSERT_EQ(::lstat(entry().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_entry(slurp(entry())).program, program());
  EXPECT_EQ(run_value(), "\"" + program() + "\"");

  ASSERT_TRUE(set_enabled(false, warn));
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry())));
  EXPECT_EQ(run_value(), std::nullopt);
  EXPECT_FALSE(is_enabled(warn));
  EXPECT_TRUE(set_enabled(false, warn));  // nothing left to remove is success
  EXPECT_TRUE(warnings.empty());
}

TEST_F(LoginItem, EntriesThatDoNotCountAsEnabled) {
  const std::string mine = "[Desktop Entry]\nType=Application\nName=Morvenet\nExec=\"" + program() + "\"\n";
  const fs::path elsewhere = tmp_.path() / "elsewhere.desktop";
  struct Case {
    const char* name;
    std::function<void()> make;
    bool enabled;
  } cases[] = {
      {"own program", [&] { spit(entry(), mine); }, true},
      {"marked hidden", [&] { spit(entry(), mine + "Hidden=true\n"); }, false},
      {"marked off by GNOME", [&] { spit(entry(), mine + "X-GNOME-Autostart-enabled=false\n"); }, false},
      {"other program", [&] { spit(entry(), "[Desktop Entry]\nExec=/usr/bin/other\n"); }, false},
      {"other letter case", [&] {
         std::string upper = program();
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         spit(entry(), "[Desktop Entry]\nExec=\"" + upper + "\"\n");
       }, false},
      {"a link to a valid entry", [&] {
         spit(elsewhere, mine);
         fs::create_directories(entry().parent_path());
         fs::create_symlink(elsewhere, entry());
       }, false},
      {"a folder", [&] { fs::create_directories(entry()); }, false},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(entry(), ec);
    c.make();
    std::vector<std::string> warnings;
    EXPECT_EQ(is_enabled([&](std::string_view m) { warnings.emplace_back(m); }), c.enabled) << c.name;
    EXPECT_TRUE(warnings.empty()) << c.name;
  }
}

TEST_F(LoginItem, EnablingClearsTheDesktopsDisabledMarkAndReplacesALink) {
  spit(entry(), "[Desktop Entry]\nExec=\"" + program() + "\"\nX-GNOME-Autostart-enabled=false\n");
  ASSERT_FALSE(is_enabled());
  ASSERT_TRUE(set_enabled(true));
  EXPECT_TRUE(is_enabled());

  const fs::path target = tmp_.path() / "target.desktop";
  spit(target, "untouched");
  fs::remove(entry());
  fs::create_symlink(target, entry());
  ASSERT_TRUE(set_enabled(true));
  EXPECT_TRUE(is_enabled());
  EXPECT_EQ(slurp(target), "untouched");  // the link was replaced, not written through
}

TEST_F(LoginItem, FailuresWarnAndWriteNothing) {
  std::vector<std::string> warnings;
  const Warn warn = [&](std::string_view m) { warnings.emplace_back(m); };

  // The autostart folder's place is taken by a file.
  spit(tmp_.path() / "cfg" / "autostart", "not a folder");
  EXPECT_FALSE(set_enabled(true, warn));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("login item: could not set the autostart value: ", 0), 0u) << warnings[0];
  EXPECT_EQ(run_value(), std::nullopt);  // the Run value follows the entry

  // A program path the entry cannot carry.
  const Place bad{tmp_.path() / "auto", "/opt/a\nb"};
  EXPECT_FALSE(set_run_value(bad, true));
  EXPECT_FALSE(fs::exists(bad.autostart_dir));
  EXPECT_EQ(run_value(), std::nullopt);

  // An entry too large to be read is an error of the read.
  fs::remove(tmp_.path() / "cfg" / "autostart");
  spit(entry(), std::string(kMaxEntryBytes + 1, '#'));
  warnings.clear();
  EXPECT_FALSE(is_enabled(warn));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "login item: could not read the autostart value: the autostart entry cannot be read");
}

TEST_F(LoginItem, DesktopFileValidateAcceptsTheEntry) {
  if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) GTEST_SKIP() << "desktop-file-utils missing";
  for (std::string path : {program(), std::string("/opt/my app/$odd\"name`\\%")}) {
    const Place place{tmp_.path() / "cfg" / "autostart", path};
    ASSERT_TRUE(set_run_value(place, true));
    const std::string cmd = "desktop-file-validate '" + entry().string() + "' > " + (tmp_.path() / "out").string() + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << slurp(tmp_.path() / "out") << slurp(entry());
    EXPECT_EQ(read_entry(slurp(entry())).program, path);
  }
}

}  // namespace
}  // namespace platform::windows::login_item
