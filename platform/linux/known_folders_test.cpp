#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/linux/test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::ScopedEnv;
using platform::testing::TempDir;
using platform::windows::util::known_folder_path;
using platform::windows::util::KnownFolder;

class KnownFolders : public ::testing::Test {
 protected:
  TempDir t;
  fs::path home() const { return t.path() / "home"; }
  ScopedEnv home_env{"HOME", (t.path() / "home").string()};
  ScopedEnv data_env{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv config_env{"XDG_CONFIG_HOME", std::nullopt};

  void write_user_dirs(const fs::path& config, const std::string& text) {
    fs::create_directories(config);
    std::ofstream(config / "user-dirs.dirs") << text;
  }
};

TEST_F(KnownFolders, UserFoldersFollowHomeAndXdg) {
  EXPECT_EQ(known_folder_path(KnownFolder::profile), home());
  EXPECT_EQ(known_folder_path(KnownFolder::local_app_data), home() / ".local/share");
  EXPECT_EQ(known_folder_path(KnownFolder::roaming_app_data), home() / ".config");
  EXPECT_EQ(known_folder_path(KnownFolder::downloads), home() / "Downloads");

  ScopedEnv data("XDG_DATA_HOME", (t.path() / "data").string());
  ScopedEnv config("XDG_CONFIG_HOME", (t.path() / "cfg").string());
  EXPECT_EQ(known_folder_path(KnownFolder::local_app_data), t.path() / "data");
  EXPECT_EQ(known_folder_path(KnownFolder::roaming_app_data), t.path() / "cfg");
}

TEST_F(KnownFolders, RelativeOrEmptyValuesCountAsMissing) {
  ScopedEnv data("XDG_DATA_HOME", "data");
  ScopedEnv config("XDG_CONFIG_HOME", "");
  EXPECT_EQ(known_folder_path(KnownFolder::local_app_data), home() / ".local/share");
  EXPECT_EQ(known_folder_path(KnownFolder::roaming_app_data), home() / ".config");

  // Without a usable HOME the account's home folder stands in.
  ScopedEnv rel_home("HOME", "relative/home");
  struct passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(known_folder_path(KnownFolder::profile), fs::path(pw->pw_dir));
  EXPECT_EQ(known_folder_path(KnownFolder::local_app_data), fs::path(pw->pw_dir) / ".local/share");
}

TEST_F(KnownFolders, DownloadsFromUserDirs) {
  write_user_dirs(home() / ".config",
                  "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"\n");
  EXPECT_EQ(known_folder_path(KnownFolder::downloads), home() / "My \"Files\"");

  write_user_dirs(home() / ".config", "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n");
  EXPECT_EQ(known_folder_path(KnownFolder::downloads), fs::path("/srv/dl"));

  // An unquoted value is ignored; a relative one counts as missing.
  write_user_dirs(home() / ".config", "XDG_DOWNLOAD_DIR=\"/srv/dl\"\nXDG_DOWNLOAD_DIR=\"dl\"\nXDG_DOWNLOAD_DIR=/x\n");
  EXPECT_EQ(known_folder_path(KnownFolder::downloads), home() / "Downloads");

  // The file is read below XDG_CONFIG_HOME when that is set.
  ScopedEnv config("XDG_CONFIG_HOME", (t.path() / "cfg").string());
  write_user_dirs(t.path() / "cfg", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  EXPECT_EQ(known_folder_path(KnownFolder::downloads), home() / "Incoming");
}

TEST_F(KnownFolders, MachineFolders) {
  EXPECT_EQ(known_folder_path(KnownFolder::program_data), fs::path("/etc"));
  EXPECT_EQ(known_folder_path(KnownFolder::program_files), fs::path("/opt"));
  EXPECT_FALSE(known_folder_path(KnownFolder::system).has_value());
  EXPECT_FALSE(known_folder_path(KnownFolder::windows).has_value());
}

}  // namespace
