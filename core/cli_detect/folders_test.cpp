#include "core/cli_detect/folders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/cli_detect/search_env.h"
#include "core/inventory/test_tree.h"

namespace cli_detect {
namespace {

using Folders = std::vector<std::string>;

SearchEnvironment windows_env() {
  SearchEnvironment env;
  env.profile = "C:\\Users\\u";
  env.roaming = "C:\\Users\\u\\AppData\\Roaming";
  env.local = "C:\\Users\\u\\AppData\\Local";
  env.path_entries = {"C:\\x", "C:\\x\\", "C:\\x"};
  env.nvm_symlink = "C:\\nvm\\\\";
  return env;
}

TEST(CliDetectFolders, WindowsListInOrder) {
  EXPECT_EQ(candidate_folders(true, windows_env()),
            (Folders{"C:\\Users\\u\\AppData\\Roaming\\npm", "C:\\Users\\u\\.local\\bin", "C:\\Users\\u\\.grok\\bin",
                     "C:\\Users\\u\\AppData\\Local\\cursor-agent", "C:\\Users\\u\\scoop\\shims",
                     "C:\\Users\\u\\AppData\\Local\\Microsoft\\WinGet\\Links", "C:\\Users\\u\\.cargo\\bin",
                     "C:\\Users\\u\\.bun\\bin", "C:\\Users\\u\\AppData\\Local\\Volta\\bin",
                     "C:\\Users\\u\\AppData\\Local\\pnpm", "C:\\nvm", "C:\\x", "C:\\x\\"}));
}

TEST(CliDetectFolders, WindowsMissingBases) {
  SearchEnvironment env = windows_env();
  env.profile.clear();
  env.path_entries.clear();
  env.nvm_symlink.reset();
  EXPECT_EQ(candidate_folders(true, env),
            (Folders{"C:\\Users\\u\\AppData\\Roaming\\npm", "C:\\Users\\u\\AppData\\Local\\cursor-agent",
                     "C:\\Users\\u\\AppData\\Local\\Microsoft\\WinGet\\Links", "C:\\Users\\u\\AppData\\Local\\Volta\\bin",
                     "C:\\Users\\u\\AppData\\Local\\pnpm"}));
  env = windows_env();
  env.local.reset();
  env.path_entries.clear();
  env.nvm_symlink.reset();
  EXPECT_EQ(candidate_folders(true, env),
            (Folders{"C:\\Users\\u\\AppData\\Roaming\\npm", "C:\\Users\\u\\.local\\bin", "C:\\Users\\u\\.grok\\bin",
                     "C:\\Users\\u\\scoop\\shims", "C:\\Users\\u\\.cargo\\bin", "C:\\Users\\u\\.bun\\bin"}));
}

TEST(CliDetectFolders, NvmSymlinkValues) {
  const struct {
    const char* value;
    std::optional<std::string> folder;
  } cases[] = {
      {"C:\\nvm\\\\", "C:\\nvm"},     {"C:\\", std::nullopt},          {"\\\\server\\share\\", "\\\\server\\share"},
      {"nvm", std::nullopt},          {"\\\\", std::nullopt},          {"\\\\\\", std::nullopt},
      {"D:/node/", "D:/node"},        {"1:\\xy", std::nullopt},        {"\\\\a", "\\\\a"},
  };
  for (const auto& c : cases) EXPECT_EQ(nvm_symlink_folder(c.value), c.folder) << c.value;
}

SearchEnvironment linux_env() {
  SearchEnvironment env;
  env.profile = "/home/u";
  env.local = "/home/u/.local/share";
  env.roaming = "/home/u/.config";
  env.path_entries = {"/home/u/.local/bin", "", "bin", "./x", "/opt/tools", "/opt/tools/"};
  env.npm_prefix = "/home/u/npm";
  env.nvm_bin = "/home/u/.nvm/versions/node/v20/bin";
  env.nvm_node_bins = {"/home/u/.nvm/versions/node/v18/bin", "/home/u/.nvm/versions/node/v20/bin"};
  return env;
}

TEST(CliDetectFolders, LinuxListInOrder) {
  EXPECT_EQ(candidate_folders(linux_env()),
            (Folders{"/home/u/.local/bin", "/home/u/.grok/bin", "/home/u/.npm-global/bin", "/home/u/npm/bin",
                     "/home/u/.local/share/pnpm", "/home/u/.bun/bin", "/home/u/.cargo/bin", "/home/u/.volta/bin",
                     "/home/u/.nvm/versions/node/v20/bin", "/home/u/.nvm/versions/node/v18/bin", "/usr/local/bin",
                     "/usr/bin", "/opt/tools", "/opt/tools/"}));
  SearchEnvironment env;
  env.pnpm_home = "/p";
  env.nvm_bin = "relative/bin";
  EXPECT_EQ(candidate_folders(env), (Folders{"/p", "/usr/local/bin", "/usr/bin"}));
}

TEST(CliDetectFolders, NpmrcPrefix) {
  const struct {
    const char* text;
    std::optional<std::string> prefix;
  } cases[] = {
      {"prefix=/opt/npm\n", "/opt/npm"},
      {"registry=https://r\nprefix = ~/.npm-packages\r\n", "/home/u/.npm-packages"},
      {"prefix=\"/a b\"\nprefix=/c\n", "/c"},
      {"; prefix=/x\n", std::nullopt},
      {"prefix=relative\n", std::nullopt},
      {"prefixes=/x\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(npmrc_prefix(c.text, "/home/u"), c.prefix) << c.text;
}

TEST(CliDetectFolders, SearchEnvironmentFromFiles) {
  inventory::testing::TempTree t;
  t.write(".npmrc", "prefix=~/.npm-packages\n");
  t.folder(".nvm/versions/node/v20.1.0");
  t.folder(".nvm/versions/node/v18.2.0");
  t.write(".nvm/versions/node/README", "");
  const std::map<std::string, std::string> vars = {
      {"PATH", "/usr/bin::relative"}, {"NVM_SYMLINK", "  "}, {"PNPM_HOME", "pnpm"}, {"NVM_BIN", "/n/bin"}};
  EnvLookup env = [&](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  const SearchEnvironment s = search_environment({t.root(), t.root() / ".config", t.root() / ".local/share"}, env);
  const std::string home = t.root().native();
  EXPECT_EQ(s.profile, home);
  EXPECT_EQ(s.path_entries, (Folders{"/usr/bin", "", "relative"}));
  EXPECT_FALSE(s.nvm_symlink);
  EXPECT_FALSE(s.pnpm_home);
  EXPECT_EQ(s.nvm_bin, "/n/bin");
  EXPECT_EQ(s.npm_prefix, home + "/.npm-packages");
  EXPECT_EQ(s.nvm_node_bins, (Folders{home + "/.nvm/versions/node/v18.2.0/bin", home + "/.nvm/versions/node/v20.1.0/bin"}));

  const std::map<std::string, std::string> with_prefix = {{"NPM_CONFIG_PREFIX", "/env/prefix"}};
  EnvLookup env2 = [&](const char* name) -> std::optional<std::string> {
    auto it = with_prefix.find(name);
    return it == with_prefix.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  EXPECT_EQ(search_environment({t.root(), std::nullopt, std::nullopt}, env2).npm_prefix, "/env/prefix");
}

TEST(CliDetectFolders, ShimsFolderDropped) {
  inventory::testing::TempTree t;
  const auto shims = t.folder(".local/share/Morvenet/bin");
  const auto other = t.folder("other");
  std::filesystem::create_directory_symlink(shims, t / "link-to-shims");
  const std::string s = shims.native();
  const Folders folders = {s, s + "/", s + "//", (t / "link-to-shims").native(), (t / "missing").native(),
                           other.native(), (t / ".local/share/morvenet/bin").native()};
  EXPECT_EQ(cli_scan::drop_excluded_folder(folders, s, false),
            (Folders{(t / "missing").native(), other.native(), (t / ".local/share/morvenet/bin").native()}));
  EXPECT_EQ(cli_scan::drop_excluded_folder(folders, std::nullopt, false), folders);

  // Windows spellings of the shims folder, compared lower-cased.
  const Folders win = {"C:\\Users\\u\\AppData\\Local\\Morvenet\\bin", "c:/users/u/appdata/local/morvenet/bin/",
                       "C:\\Users\\u\\AppData\\Local\\Morvenet\\bin\\", "C:\\Other"};
  EXPECT_EQ(cli_scan::drop_excluded_folder(win, "C:\\Users\\u\\AppData\\Local\\Morvenet\\bin", true),
            (Folders{"C:\\Other"}));

  SearchEnvironment env;
  env.profile = t.root().native();
  env.local = (t / ".local/share").native() + "/";
  env.path_entries = {s, "/usr/bin"};
  const Folders found = cli_scan::find_cli_candidates(env);
  EXPECT_EQ(std::count(found.begin(), found.end(), s), 0);
  EXPECT_EQ(cli_scan::shims_folder(false, env), s);
  EXPECT_EQ(cli_scan::shims_folder(true, windows_env()), "C:\\Users\\u\\AppData\\Local\\Morvenet\\bin");
}

}  // namespace
}  // namespace cli_detect
