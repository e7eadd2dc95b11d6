// The PATH of a Linux login: a managed block at the end of the user's shell start-up
// files.
//
// A block is three lines:
//   "# >>> morvenet shims >>>"   (or "# >>> morvenet path >>>")
//   one POSIX sh line that puts the folder, single-quoted, first on PATH wherever PATH
//   had it before (shims), or at its end unless PATH holds it already (path)
//   "# <<< morvenet shims <<<"   (or "# <<< morvenet path <<<")
// Every shell a user starts reads one of the files: `~/.profile` and `~/.bashrc` get it
// (created when absent), `.zprofile` and `.zshrc` of zsh's folder ($ZDOTDIR, else the
// home folder) too when zsh is installed, and `~/.bash_profile`, `~/.bash_login` (which a
// bash login reads in place of ~/.profile) and the zsh files whenever they exist. Fish
// gets the shims block, in its own syntax, at the end of `<config>/fish/config.fish`
// (which it reads after conf.d, so nothing of the user's runs after it), and the path
// block as `<config>/fish/conf.d/morvenet-path.fish`, a file of its own; both only when
// `<config>/fish` exists.
//
// Edits keep every other byte: an identical block is not written, a block for another
// folder is replaced where it stands, removal takes out exactly the block's lines and
// the line feed that the install added before it (the sh line then ends with
// kAddedLineFeedNote) while nothing follows the block. A file the install made carries
// kCreatedFileNote on a block's line (handed on to the other block when one block goes)
// and is deleted when removal leaves it empty; a file the user had stays, even empty. Writes go through a temporary file in the file's folder and a rename,
// keeping the file's mode; a file that is a symbolic link is edited at its target; a file
// owned by another user is never written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli/user_path/user_path.h"

namespace shims {

enum class BlockKind { shims, path };

// Where the start-up files live: the home folder and the configuration folder
// ($XDG_CONFIG_HOME when absolute, else <home>/.config).
struct ProfileHome {
  std::filesystem::path home;
  std::filesystem::path config_home;
  std::optional<std::filesystem::path> zdotdir;  // where zsh reads its files, when not the home folder's
};

// The profile home from HOME, XDG_CONFIG_HOME and ZDOTDIR (when absolute; else the value
// that ~/.zshenv gives it); none when HOME is unset or relative.
std::optional<ProfileHome> profile_home(const std::optional<std::string>& home,
                                        const std::optional<std::string>& xdg_config_home,
                                        const std::optional<std::string>& zdotdir = std::nullopt);
// The folder a ~/.zshenv text sets ZDOTDIR to: its last plain assignment, with $HOME,
// ${HOME}, ~/ and $XDG_CONFIG_HOME (also "${XDG_CONFIG_HOME:-$HOME/.config}") expanded;
// none when it sets none or one that would need the shell to expand it.
std::optional<std::filesystem::path> zdotdir_from_zshenv(std::string_view text, const ProfileHome& home);

inline constexpr std::string_view kAddedLineFeedNote = "  # morvenet added the line feed above";
inline constexpr std::string_view kCreatedFileNote = "  # morvenet created this file";

// The shells whose start-up files are made when absent (bash's always are).
struct InstalledShells {
  bool zsh = false;
};
// True when /etc/shells text lists a shell of that name.
bool lists_shell(std::string_view etc_shells, std::string_view name);
// From /etc/shells.
InstalledShells installed_shells();

// The folder as a PATH entry of a shell line: valid UTF-8, no ':' and no line feed.
base::Result<std::string> shell_entry_text(std::string_view folder);

// The three lines of the sh block, each ending in a line feed.
std::string sh_block(BlockKind kind, std::string_view folder);
// The whole fish file.
std::string fish_file_text(BlockKind kind, std::string_view folder);

// One start-up file that install edits.
struct ShellFile {
  std::filesystem::path path;
  bool fish = false;    // a whole file of ours
  bool create = false;  // made when absent (~/.profile)
  bool fish_syntax = false;  // a block in fish's syntax (config.fish)
  bool legacy = false;       // a file of an earlier version: install and removal take it away
};

// The start-up files of `home` that `kind` manages, in order: ~/.profile, ~/.bashrc,
// ~/.bash_profile, ~/.bash_login, ~/.zprofile, ~/.zshrc (each one made or existing, see
// above), then the fish file when the fish configuration folder exists.
std::vector<ShellFile> managed_shell_files(const ProfileHome& home, BlockKind kind,
                                           const InstalledShells& shells = installed_shells());

// `text` with the block for `folder` (appended, or replacing a block of another folder);
// `creates_file`: the text is that of a file the install makes now.
std::string with_block(std::string_view text, BlockKind kind, std::string_view folder, bool creates_file = false,
                       bool fish_syntax = false);
// `text` without the block; unchanged when it has none.
std::string without_block(std::string_view text, BlockKind kind);
// True when the block marks its file as made by the install.
bool made_by_install(std::string_view text, BlockKind kind);
// True when `text` holds the block for `folder` exactly.
bool has_current_block(std::string_view text, BlockKind kind, std::string_view folder, bool fish_syntax = false);

// The file steps; failures are "cannot read {}: {}", "cannot write {}: {}" and
// "{} belongs to another user; left as it is".
StepOutcome install_block(const ShellFile& file, BlockKind kind, std::string_view folder);
StepOutcome remove_block(const ShellFile& file, BlockKind kind);
// True when the file exists and holds the current block (the fish file: is it).
bool block_present(const ShellFile& file, BlockKind kind, std::string_view folder);

}  // namespace shims
