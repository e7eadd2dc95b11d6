#include "cli/user_path/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/linux/test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::mode_of;
using platform::testing::running_as_root;
using platform::testing::TempDir;
using shims::BlockKind;
using shims::ShellFile;
using shims::StepOutcome;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

ino_t inode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Runs `script` with /bin/sh and returns what it prints.
std::string sh(const std::string& script) {
  FILE* f = ::popen(("/bin/sh -c '" + script + "'").c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  ::pclose(f);
  return out;
}

TEST(Profile, BlocksComeAndGoLeavingEveryOtherByte) {
  struct Case {
    std::string name, before;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"ends with a line feed", "export A=1\n"},
      {"no final line feed", "export A=1"},
      {"crlf lines", "export A=1\r\nexport B=2\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (BlockKind kind : {BlockKind::shims, BlockKind::path}) {
      const std::string with = shims::with_block(c.before, kind, "/h/bin");
      EXPECT_TRUE(with.starts_with(c.before));
      EXPECT_TRUE(shims::has_current_block(with, kind, "/h/bin"));
      EXPECT_FALSE(shims::has_current_block(with, kind, "/h/other"));
      EXPECT_EQ(shims::with_block(with, kind, "/h/bin"), with);
      EXPECT_EQ(shims::without_block(with, kind), c.before);
      // Another folder replaces the block where it stands, and removal still restores.
      const std::string after = with + "alias x=y\n";
      const std::string moved = shims::with_block(after, kind, "/h/other");
      EXPECT_TRUE(shims::has_current_block(moved, kind, "/h/other"));
      EXPECT_TRUE(moved.ends_with("alias x=y\n"));
      EXPECT_EQ(shims::without_block(moved, kind),
                c.before + (c.before.empty() || c.before.ends_with('\n') ? "" : "\n") + "alias x=y\n");
    }
  }
  // The two kinds are independent blocks.
  const std::string both = shims::with_block(shims::with_block("x\n", BlockKind::shims, "/s"), BlockKind::path, "/p");
  EXPECT_EQ(shims::without_block(shims::without_block(both, BlockKind::shims), BlockKind::path), "x\n");
}

// A file without a final line feed, both blocks installed, then edited by the user the
// ways users do; the agent's next install finds its blocks in place. Removal, in either
// order, gives the file back as the user left it without the blocks: the line feed the
// install added before them goes unless the user's lines after them need it.
TEST(Profile, EditsAfterInstallOfAFileWithoutAFinalLineFeed) {
  using Edit = std::string (*)(std::string);
  struct Case {
    std::string_view name;
    Edit edit;
    std::string_view after;  // the file once both blocks are gone
  };
  const std::string before = "# mine\nalias ll='ls -l'";
  const std::vector<Case> cases = {
      {"not edited", [](std::string t) { return t; }, "# mine\nalias ll='ls -l'"},
      {"a line before the blocks changed",
       [](std::string t) { return t.replace(t.find("ls -l"), 5, "ls -la"); }, "# mine\nalias ll='ls -la'"},
      {"a line put first", [](std::string t) { return "export A=1\n" + t; }, "export A=1\n# mine\nalias ll='ls -l'"},
      {"a line appended", [](std::string t) { return t + "export B=2\n"; }, "# mine\nalias ll='ls -l'\nexport B=2\n"},
      {"a line appended without a line feed", [](std::string t) { return t + "export B=2"; },
       "# mine\nalias ll='ls -l'\nexport B=2"},
      {"the final line feed removed", [](std::string t) { t.pop_back(); return t; }, "# mine\nalias ll='ls -l'"},
      {"the final line feed removed, then an editor adds it again",
       [](std::string t) { t.pop_back(); return t + "\n"; }, "# mine\nalias ll='ls -l'"},
      {"a line appended, then its line feed removed",
       [](std::string t) { t += "export B=2\n"; t.pop_back(); return t; }, "# mine\nalias ll='ls -l'\nexport B=2"},
      {"a line between the blocks",
       [](std::string t) { return t.insert(t.find("# >>> morvenet path"), "export C=3\n"); },
       "# mine\nalias ll='ls -l'\nexport C=3\n"},
      // The user's empty line stays a line of its own after theirs.
      {"an empty line appended", [](std::string t) { return t + "\n"; }, "# mine\nalias ll='ls -l'\n\n"},
  };
  for (const auto& c : cases) {
    for (const bool shims_first : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (shims_first ? ", shims block removed first" : ", path block removed first"));
      const std::string installed =
          shims::with_block(shims::with_block(before, BlockKind::shims, "/h/s"), BlockKind::path, "/h/p");
      std::string text = c.edit(installed);
      text = shims::with_block(shims::with_block(text, BlockKind::shims, "/h/s"), BlockKind::path, "/h/p");
      const BlockKind first = shims_first ? BlockKind::shims : BlockKind::path;
      const BlockKind second = shims_first ? BlockKind::path : BlockKind::shims;
      EXPECT_EQ(shims::without_block(shims::without_block(text, first), second), c.after);
    }
  }
}

TEST(Profile, TheShLinePutsTheFolderFirstOnce) {
  TempDir tmp;
  struct Case {
    BlockKind kind;
    std::string folder, path_after;
  };
  const std::vector<Case> cases = {
      {BlockKind::shims, "/h/my bin", "/h/my bin:/usr/bin:/bin"},
      {BlockKind::shims, "/h/it\x27s", "/h/it\x27s:/usr/bin:/bin"},
      {BlockKind::path, "/opt/m", "/usr/bin:/bin:/opt/m"},
  };
  for (const auto& c : cases) {
    const fs::path rc = tmp.path() / "rc";
    write_file(rc, shims::sh_block(c.kind, c.folder));
    // Read twice, as a login shell and a nested one would: the entry appears once.
    EXPECT_EQ(sh("PATH=/usr/bin:/bin; . " + rc.string() + "; . " + rc.string() + "; printf %s \"$PATH\""), c.path_after)
        << c.folder;
  }
  EXPECT_EQ(sh("PATH=; . " + (tmp.path() / "rc").string() + "; printf %s \"$PATH\""), "/opt/m");
}

TEST(Profile, FoldersAShellLineCannotHold) {
  EXPECT_EQ(shims::shell_entry_text("/a:b").error().message, "/a:b holds a ':' and cannot be a PATH entry");
  EXPECT_EQ(shims::shell_entry_text("/a\nb").error().message, "/a\nb holds a line feed and cannot be a PATH entry");
  TempDir tmp;
  const ShellFile profile{tmp.path() / ".profile", false, true};
  EXPECT_EQ(shims::install_block(profile, BlockKind::shims, "/a:b").message,
            "/a:b holds a ':' and cannot be a PATH entry");
  EXPECT_FALSE(fs::exists(profile.path));
}

TEST(Profile, FileEdits) {
  TempDir tmp;
  const fs::path home = tmp.path();
  const ShellFile profile{home / ".profile", false, true};
  const ShellFile bashrc{home / ".bashrc", false, false};

  // Absent: .profile is made (and removed again), .bashrc is not.
  EXPECT_EQ(shims::install_block(bashrc, BlockKind::shims, "/b").kind, StepOutcome::Kind::unchanged);
  EXPECT_FALSE(fs::exists(bashrc.path));
  EXPECT_EQ(shims::install_block(profile, BlockKind::shims, "/b").kind, StepOutcome::Kind::changed);
  // The block of a file the install made says so.
  std::string made = shims::sh_block(BlockKind::shims, "/b");
  made.insert(made.find("\n# <<<"), shims::kCreatedFileNote);
  EXPECT_EQ(read_file(profile.path), made);
  EXPECT_TRUE(shims::block_present(profile, BlockKind::shims, "/b"));
  EXPECT_EQ(shims::remove_block(profile, BlockKind::shims).kind, StepOutcome::Kind::changed);
  EXPECT_FALSE(fs::exists(profile.path));

  // An identical block is not written: the file keeps its inode.
  write_file(bashrc.path, "export A=1\n");
  ::chmod(bashrc.path.c_str(), 0640);
  EXPECT_EQ(shims::install_block(bashrc, BlockKind::shims, "/b").kind, StepOutcome::Kind::changed);
  EXPECT_EQ(mode_of(bashrc.path), 0640u);
  const ino_t ino = inode_of(bashrc.path);
  EXPECT_EQ(shims::install_block(bashrc, BlockKind::shims, "/b").kind, StepOutcome::Kind::unchanged);
  EXPECT_EQ(inode_of(bashrc.path), ino);
  EXPECT_TRUE(shims::block_present(bashrc, BlockKind::shims, "/b"));
  EXPECT_FALSE(shims::block_present(bashrc, BlockKind::shims, "/c"));
  EXPECT_EQ(shims::remove_block(bashrc, BlockKind::shims).kind, StepOutcome::Kind::changed);
  EXPECT_EQ(read_file(bashrc.path), "export A=1\n");
  EXPECT_EQ(shims::remove_block(bashrc, BlockKind::shims).kind, StepOutcome::Kind::unchanged);
}

// Uninstall takes back exactly what install added: a file the user had (empty or not)
// stays, a file the install made goes once both blocks are gone, in either order.
TEST(Profile, OnlyTheFilesTheInstallMadeGo) {
  TempDir tmp;
  const ShellFile profile{tmp.path() / ".profile", false, true};
  const struct {
    const char* name;
    std::optional<std::string> before;
    std::vector<BlockKind> removal_order;
  } cases[] = {
      {"absent, shims out first", std::nullopt, {BlockKind::shims, BlockKind::path}},
      {"absent, path out first", std::nullopt, {BlockKind::path, BlockKind::shims}},
      {"empty", "", {BlockKind::shims, BlockKind::path}},
      {"empty, path out first", "", {BlockKind::path, BlockKind::shims}},
      {"user lines", "export A=1\n", {BlockKind::path, BlockKind::shims}},
      {"no final line feed, shims out first", "export A=1", {BlockKind::shims, BlockKind::path}},
      {"no final line feed, path out first", "export A=1", {BlockKind::path, BlockKind::shims}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(profile.path);
    if (c.before) write_file(profile.path, *c.before);
    EXPECT_EQ(shims::install_block(profile, BlockKind::shims, "/s").kind, StepOutcome::Kind::changed);
    EXPECT_EQ(shims::install_block(profile, BlockKind::path, "/p").kind, StepOutcome::Kind::changed);
    EXPECT_TRUE(shims::block_present(profile, BlockKind::shims, "/s"));
    EXPECT_TRUE(shims::block_present(profile, BlockKind::path, "/p"));
    for (BlockKind k : c.removal_order) EXPECT_EQ(shims::remove_block(profile, k).kind, StepOutcome::Kind::changed);
    EXPECT_EQ(fs::exists(profile.path) ? std::optional<std::string>(read_file(profile.path)) : std::nullopt, c.before);
  }
}

TEST(Profile, ALinkIsEditedAtItsTarget) {
  TempDir tmp;
  const fs::path dotfiles = tmp.path() / "dotfiles";
  fs::create_directories(dotfiles);
  write_file(dotfiles / "zshrc", "setopt x\n");
  fs::create_symlink(dotfiles / "zshrc", tmp.path() / ".zshrc");
  const ShellFile zshrc{tmp.path() / ".zshrc", false, false};
  EXPECT_EQ(shims::install_block(zshrc, BlockKind::shims, "/b").kind, StepOutcome::Kind::changed);
  EXPECT_TRUE(fs::is_symlink(zshrc.path));
  EXPECT_TRUE(shims::has_current_block(read_file(dotfiles / "zshrc"), BlockKind::shims, "/b"));
  EXPECT_TRUE(shims::block_present(zshrc, BlockKind::shims, "/b"));
  EXPECT_EQ(shims::remove_block(zshrc, BlockKind::shims).kind, StepOutcome::Kind::changed);
  EXPECT_TRUE(fs::is_symlink(zshrc.path));
  EXPECT_EQ(read_file(dotfiles / "zshrc"), "setopt x\n");
}

TEST(Profile, AnotherUsersFileIsNeverWritten) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to hand a file to uid 65534";
  TempDir tmp;
  const ShellFile bashrc{tmp.path() / ".bashrc", false, false};
  write_file(bashrc.path, "x\n");
  ASSERT_EQ(::chown(bashrc.path.c_str(), 65534, 65534), 0);
  const std::string message = bashrc.path.string() + " belongs to another user; left as it is";
  EXPECT_EQ(shims::install_block(bashrc, BlockKind::shims, "/b").message, message);
  EXPECT_EQ(shims::remove_block(bashrc, BlockKind::shims).message, message);
  EXPECT_EQ(read_file(bashrc.path), "x\n");
}

TEST(Profile, ManagedFilesAndFish) {
  TempDir tmp;
  const fs::path home = tmp.path() / "home";
  fs::create_directories(home);
  auto h = shims::profile_home(home.string(), std::nullopt);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->config_home, home / ".config");
  EXPECT_EQ(shims::profile_home("relative", std::nullopt), std::nullopt);
  EXPECT_EQ(shims::profile_home(home.string(), "rel")->config_home, home / ".config");

  auto paths = [&](BlockKind kind) {
    std::vector<std::string> out;
    for (const auto& f : shims::managed_shell_files(*h, kind, {.zsh = false})) out.push_back(f.path.lexically_relative(home).string());
    return out;
  };
  EXPECT_EQ(paths(BlockKind::shims), (std::vector<std::string>{".profile", ".bashrc"}));
  write_file(home / ".zshrc", "");
  write_file(home / ".bash_login", "");
  fs::create_directories(home / ".config" / "fish");
  EXPECT_EQ(paths(BlockKind::shims),
            (std::vector<std::string>{".profile", ".bashrc", ".bash_login", ".zshrc", ".config/fish/config.fish"}));
  EXPECT_EQ(paths(BlockKind::path).back(), ".config/fish/conf.d/morvenet-path.fish");
  // With zsh installed its two files are made too.
  std::vector<std::string> with_zsh;
  for (const auto& f : shims::managed_shell_files(*h, BlockKind::shims, {.zsh = true}))
    if (f.create) with_zsh.push_back(f.path.lexically_relative(home).string());
  EXPECT_EQ(with_zsh, (std::vector<std::string>{".profile", ".bashrc", ".zprofile", ".zshrc", ".config/fish/config.fish"}));
  EXPECT_TRUE(shims::lists_shell("# shells\n/bin/bash\n/usr/bin/zsh \n", "zsh"));
  EXPECT_FALSE(shims::lists_shell("/bin/bash\n/usr/bin/zsh-static-not\n/opt/zshx\n", "zsh"));

  // The shims block at the end of config.fish, which fish reads after conf.d.
  const ShellFile config = shims::managed_shell_files(*h, BlockKind::shims).back();
  EXPECT_TRUE(config.fish_syntax);
  EXPECT_EQ(shims::install_block(config, BlockKind::shims, "/b/it's").kind, StepOutcome::Kind::changed);
  EXPECT_EQ(read_file(config.path),
            "# >>> morvenet shims >>>\nset -gx PATH '/b/it\\'s' (string match -rv -- '^\\\\/b\\\\/it\\'s$' $PATH)"
            "  # morvenet created this file\n# <<< morvenet shims <<<\n");
  EXPECT_EQ(shims::install_block(config, BlockKind::shims, "/b/it's").kind, StepOutcome::Kind::unchanged);
  EXPECT_TRUE(shims::block_present(config, BlockKind::shims, "/b/it's"));
  EXPECT_EQ(shims::remove_block(config, BlockKind::shims).kind, StepOutcome::Kind::changed);
  EXPECT_FALSE(fs::exists(config.path));
  write_file(config.path, "set -gx PATH ~/.local/bin $PATH\n");
  EXPECT_EQ(shims::install_block(config, BlockKind::shims, "/b").kind, StepOutcome::Kind::changed);
  EXPECT_EQ(shims::remove_block(config, BlockKind::shims).kind, StepOutcome::Kind::changed);
  EXPECT_EQ(read_file(config.path), "set -gx PATH ~/.local/bin $PATH\n");
  fs::remove(config.path);
  // The conf.d file of earlier versions goes at the next install.
  const fs::path legacy = home / ".config/fish/conf.d/morvenet-shims.fish";
  fs::create_directories(legacy.parent_path());
  write_file(legacy, shims::fish_file_text(BlockKind::shims, "/b"));
  auto files = shims::managed_shell_files(*h, BlockKind::shims);
  ASSERT_TRUE(files.back().legacy);
  EXPECT_EQ(shims::install_block(files.back(), BlockKind::shims, "/b").kind, StepOutcome::Kind::changed);
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_FALSE(fs::exists(legacy.parent_path()));

  const ShellFile fish = shims::managed_shell_files(*h, BlockKind::path).back();
  EXPECT_EQ(shims::install_block(fish, BlockKind::path, "/b/it's").kind, StepOutcome::Kind::changed);
  EXPECT_EQ(read_file(fish.path),
            "# >>> morvenet path >>>\nif not contains -- '/b/it\\'s' $PATH\n    set -gx PATH $PATH '/b/it\\'s'\nend\n"
            "# <<< morvenet path <<<\n");
  EXPECT_EQ(shims::install_block(fish, BlockKind::path, "/b/it's").kind, StepOutcome::Kind::unchanged);
  EXPECT_EQ(shims::remove_block(fish, BlockKind::path).kind, StepOutcome::Kind::changed);
  EXPECT_FALSE(fs::exists(fish.path));
  EXPECT_FALSE(fs::exists(fish.path.parent_path()));  // the conf.d the install made
  EXPECT_TRUE(fs::exists(home / ".config" / "fish"));
  // A file of that name that is not ours stays.
  fs::create_directories(fish.path.parent_path());
  write_file(fish.path, "set -gx X 1\n");
  EXPECT_EQ(shims::install_block(fish, BlockKind::path, "/b").kind, StepOutcome::Kind::failed);
  EXPECT_EQ(shims::remove_block(fish, BlockKind::path).kind, StepOutcome::Kind::unchanged);
  EXPECT_EQ(read_file(fish.path), "set -gx X 1\n");
}

TEST(Profile, ZshFilesFollowZdotdir) {
  TempDir tmp;
  const fs::path home = tmp.path() / "home";
  fs::create_directories(home / ".config/zsh");
  const shims::ProfileHome base{home, home / ".config", std::nullopt};
  const struct {
    const char* zshenv;
    std::optional<fs::path> want;
  } cases[] = {
      {"export ZDOTDIR=\"$HOME/.config/zsh\"\n", home / ".config/zsh"},
      {"ZDOTDIR=~/.config/zsh\n", home / ".config/zsh"},
      {"export ZDOTDIR=${XDG_CONFIG_HOME:-$HOME/.config}/zsh\n", home / ".config/zsh"},
      {"  export ZDOTDIR='/etc/zsh/u'\nZDOTDIR=\"${HOME}/z\"\n", home / "z"},  // the last one counts
      {"export ZDOTDIR=$(pwd)/z\n", std::nullopt},
      {"export ZDOTDIR=relative\n", std::nullopt},
      {"# ZDOTDIR=/x\nexport PATH=/x\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(shims::zdotdir_from_zshenv(c.zshenv, base), c.want) << c.zshenv;

  // The environment's ZDOTDIR comes first; else ~/.zshenv's. zsh's files are then made in
  // that folder, and the home folder's kept only when they exist.
  write_file(home / ".zshenv", "export ZDOTDIR=\"$HOME/.config/zsh\"\n");
  write_file(home / ".zshrc", "");
  EXPECT_EQ(shims::profile_home(home.string(), std::nullopt)->zdotdir, home / ".config/zsh");
  EXPECT_EQ(shims::profile_home(home.string(), std::nullopt, "/elsewhere")->zdotdir, fs::path("/elsewhere"));
  std::vector<std::string> made, kept;
  for (const auto& f : shims::managed_shell_files(*shims::profile_home(home.string(), std::nullopt), BlockKind::shims,
                                                  {.zsh = true}))
    (f.create ? made : kept).push_back(f.path.lexically_relative(home).string());
  EXPECT_EQ(made, (std::vector<std::string>{".profile", ".bashrc", ".config/zsh/.zprofile", ".config/zsh/.zshrc"}));
  EXPECT_EQ(kept, (std::vector<std::string>{".zshrc"}));
}

}  // namespace
