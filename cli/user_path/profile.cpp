#include "cli/user_path/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/utf8.h"

namespace shims {
namespace fs = std::filesystem;

namespace {

std::string begin_line(BlockKind kind) {
  return kind == BlockKind::shims ? "# >>> morvenet shims >>>" : "# >>> morvenet path >>>";
}
std::string end_line(BlockKind kind) {
  return kind == BlockKind::shims ? "# <<< morvenet shims <<<" : "# <<< morvenet path <<<";
}

std::string sh_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string fish_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// The shims line takes the folder out of PATH wherever it stands and puts it first, so
// that it comes first whatever ran before it (a ~/.profile that put ~/.local/bin in front
// after sourcing ~/.bashrc); the other entries keep their order, empty ones included.
std::string sh_line(BlockKind kind, std::string_view folder) {
  const std::string q = sh_quote(folder);
  if (kind == BlockKind::shims)
    return "_morvenet_rest=${PATH:+$PATH:}; PATH=" + q +
           "; while [ -n \"$_morvenet_rest\" ]; do _morvenet_entry=${_morvenet_rest%%:*}; "
           "_morvenet_rest=${_morvenet_rest#*:}; [ \"$_morvenet_entry\" = " + q +
           " ] || PATH=$PATH:$_morvenet_entry; done; unset _morvenet_rest _morvenet_entry; export PATH";
  return "case \":${PATH}:\" in *:" + q + ":*) ;; *) PATH=\"${PATH:+$PATH:}\"" + q + "; export PATH ;; esac";
}

std::string regex_literal(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view(".^$*+?()[]{}|\\/-").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// The same in fish, for the block at the end of config.fish (fish reads conf.d first).
std::string fish_line(BlockKind kind, std::string_view folder) {
  const std::string q = fish_quote(folder);
  if (kind == BlockKind::shims)
    return "set -gx PATH " + q + " (string match -rv -- " + fish_quote("^" + regex_literal(folder) + "$") + " $PATH)";
  return "contains -- " + q + " $PATH; or set -gx PATH $PATH " + q;
}

std::string line_of(BlockKind kind, std::string_view folder, bool fish) {
  return fish ? fish_line(kind, folder) : sh_line(kind, folder);
}

std::string os_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// Where a block sits in a text: [begin, end) spans its lines with their line feeds.
struct Span {
  std::size_t begin = 0, end = 0;
  std::string middle;  // the lines between the markers, without their line feeds
};

std::optional<Span> find_block(std::string_view text, BlockKind kind) {
  const std::string b = begin_line(kind), e = end_line(kind);
  std::optional<std::size_t> start;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    const std::size_t line_end = nl == std::string_view::npos ? text.size() : nl;
    const std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view line = text.substr(pos, line_end - pos);
    if (!start && line == b) {
      start = pos;
    } else if (start && line == e) {
      Span s{*start, next, {}};
      const std::size_t mid_begin = text.find('\n', *start) + 1;
      if (pos > mid_begin) s.middle = std::string(text.substr(mid_begin, pos - 1 - mid_begin));
      return s;
    }
    pos = next;
  }
  return std::nullopt;
}

bool notes_added_line_feed(std::string_view middle) { return middle.ends_with(kAddedLineFeedNote); }
bool notes_created_file(std::string_view middle) { return middle.ends_with(kCreatedFileNote); }

// The note at the end of a block's sh line, if any.
std::string_view note_of(std::string_view middle) {
  if (notes_added_line_feed(middle)) return kAddedLineFeedNote;
  if (notes_created_file(middle)) return kCreatedFileNote;
  return {};
}

BlockKind other_kind(BlockKind kind) { return kind == BlockKind::shims ? BlockKind::path : BlockKind::shims; }

struct FileState {
  fs::path target;  // the file itself, or a link's target
  bool exists = false;
  std::string text;
  mode_t mode = 0644;
};

base::Result<FileState> read_state(const fs::path& path) {
  FileState st;
  st.target = path;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    st.target = fs::canonical(path, ec);
    if (ec) return base::fail("cannot read " + path.string() + ": " + os_text(ec.value()));
  }
  const int fd = ::open(st.target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return st;
    return base::fail("cannot read " + path.string() + ": " + os_text(errno));
  }
  struct stat sb {};
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    const int err = errno;
    ::close(fd);
    return base::fail("cannot read " + path.string() + ": " +
                      (S_ISREG(sb.st_mode) ? os_text(err) : "not a regular file"));
  }
  if (sb.st_uid != ::geteuid()) {
    ::close(fd);
    return base::fail(path.string() + " belongs to another user; left as it is");
  }
  st.exists = true;
  st.mode = sb.st_mode & 07777;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return base::fail("cannot read " + path.string() + ": " + os_text(err));
    }
    if (n == 0) break;
    st.text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return st;
}

// Replaces the file by `text` through a temporary file beside it and a rename.
base::Status replace_text(const fs::path& shown, const FileState& st, const std::string& text) {
  const fs::path temp = st.target.parent_path() /
                        ("." + st.target.filename().string() + ".morvenet-" + std::to_string(::getpid()) + ".tmp");
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  auto fail = [&](int err) {
    ::unlink(temp.c_str());
    return base::fail("cannot write " + shown.string() + ": " + os_text(err));
  };
  if (fd < 0) return fail(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, st.mode) != 0 || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  if (::close(fd) != 0) return fail(errno);
  if (::rename(temp.c_str(), st.target.c_str()) != 0) return fail(errno);
  return {};
}

}  // namespace

std::optional<ProfileHome> profile_home(const std::optional<std::string>& home,
                                        const std::optional<std::string>& xdg_config_home,
                                        const std::optional<std::string>& zdotdir) {
  if (!home || home->empty() || home->front() != '/') return std::nullopt;
  ProfileHome h{fs::path(*home), fs::path(*home) / ".config", std::nullopt};
  if (xdg_config_home && !xdg_config_home->empty() && xdg_config_home->front() == '/')
    h.config_home = fs::path(*xdg_config_home);
  if (zdotdir && !zdotdir->empty() && zdotdir->front() == '/') {
    h.zdotdir = fs::path(*zdotdir).lexically_normal();
  } else if (auto zshenv = read_state(h.home / ".zshenv"); zshenv && zshenv->exists) {
    h.zdotdir = zdotdir_from_zshenv(zshenv->text, h);
  }
  return h;
}

base::Result<std::string> shell_entry_text(std::string_view folder) {
  if (!base::utf8::valid(folder)) return base::fail(base::utf8::lossy(folder) + " is not a UTF-8 path");
  if (folder.find(':') != std::string_view::npos)
    return base::fail(std::string(folder) + " holds a ':' and cannot be a PATH entry");
  if (folder.find('\n') != std::string_view::npos)
    return base::fail(std::string(folder) + " holds a line feed and cannot be a PATH entry");
  return std::string(folder);
}

std::string sh_block(BlockKind kind, std::string_view folder) {
  return begin_line(kind) + "\n" + sh_line(kind, folder) + "\n" + end_line(kind) + "\n";
}

std::string fish_file_text(BlockKind kind, std::string_view folder) {
  const std::string q = fish_quote(folder);
  const std::string set =
      kind == BlockKind::shims ? "    set -gx PATH " + q + " $PATH\n" : "    set -gx PATH $PATH " + q + "\n";
  return begin_line(kind) + "\nif not contains -- " + q + " $PATH\n" + set + "end\n" + end_line(kind) + "\n";
}

bool lists_shell(std::string_view etc_shells, std::string_view name) {
  while (!etc_shells.empty()) {
    const auto nl = etc_shells.find('\n');
    std::string_view line = etc_shells.substr(0, nl);
    etc_shells = nl == std::string_view::npos ? std::string_view{} : etc_shells.substr(nl + 1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with('/') && line.ends_with("/" + std::string(name))) return true;
  }
  return false;
}

InstalledShells installed_shells() {
  InstalledShells s;
  const int fd = ::open("/etc/shells", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return s;
  std::string text;
  char buf[8192];
  while (text.size() < (1u << 20)) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  s.zsh = lists_shell(text, "zsh");
  return s;
}

std::vector<ShellFile> managed_shell_files(const ProfileHome& home, BlockKind kind, const InstalledShells& shells) {
  // Login shells read ~/.profile (bash only without ~/.bash_profile or ~/.bash_login) and
  // the zsh folder's .zprofile; interactive ones ~/.bashrc and .zshrc. The zsh folder is
  // $ZDOTDIR when known, else the home folder (then files left in the home folder are
  // still kept up to date when they exist). The files bash and zsh always read are made
  // when absent, zsh's only when zsh is installed (and its folder exists).
  std::vector<ShellFile> out;
  std::error_code ec;
  auto add = [&](const fs::path& p, bool create) {
    if (create || fs::exists(fs::symlink_status(p, ec))) out.push_back({p, false, create});
  };
  add(home.home / ".profile", true);
  add(home.home / ".bashrc", true);
  add(home.home / ".bash_profile", false);
  add(home.home / ".bash_login", false);
  const bool zdot = home.zdotdir && *home.zdotdir != home.home;
  const bool zsh_create = shells.zsh && (!zdot || fs::is_directory(*home.zdotdir, ec));
  add(home.home / ".zprofile", shells.zsh && !zdot);
  add(home.home / ".zshrc", shells.zsh && !zdot);
  if (zdot) {
    add(*home.zdotdir / ".zprofile", zsh_create);
    add(*home.zdotdir / ".zshrc", zsh_create);
  }
  const fs::path fish = home.config_home / "fish";
  const bool has_fish = fs::is_directory(fish, ec);
  if (kind == BlockKind::shims) {
    // A block at the end of config.fish, which fish reads after conf.d; the conf.d file
    // of earlier versions is taken away.
    if (has_fish) {
      ShellFile f{fish / "config.fish", false, true};
      f.fish_syntax = true;
      out.push_back(f);
    }
    const fs::path legacy = fish / "conf.d" / "morvenet-shims.fish";
    if (fs::exists(fs::symlink_status(legacy, ec))) {
      ShellFile f{legacy, true, false};
      f.legacy = true;
      out.push_back(f);
    }
    return out;
  }
  const fs::path fish_file = fish / "conf.d" / "morvenet-path.fish";
  if (has_fish || fs::exists(fs::symlink_status(fish_file, ec))) out.push_back({fish_file, true, true});
  return out;
}

std::optional<fs::path> zdotdir_from_zshenv(std::string_view text, const ProfileHome& home) {
  std::optional<fs::path> found;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("export ")) {
      line.remove_prefix(7);
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    }
    if (!line.starts_with("ZDOTDIR=")) continue;
    std::string_view value = line.substr(8);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // The usual spellings of the home and configuration folders; anything else that the
    // shell would expand is not guessed at.
    std::string v(value);
    const std::string h = home.home.string(), c = home.config_home.string();
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"${XDG_CONFIG_HOME:-$HOME/.config}", c},
                                   {"${XDG_CONFIG_HOME:-${HOME}/.config}", c},
                                   {"${XDG_CONFIG_HOME}", c},
                                   {"$XDG_CONFIG_HOME", c},
                                   {"${HOME}", h},
                                   {"$HOME", h}})
      if (v.starts_with(from)) v = to + v.substr(from.size());
    if (v.starts_with("~/")) v = h + v.substr(1);
    if (v.find_first_of("$`~\\") != std::string::npos || !v.starts_with('/')) {
      found.reset();
      continue;
    }
    found = fs::path(v).lexically_normal();
  }
  return found;
}

std::string with_block(std::string_view text, BlockKind kind, std::string_view folder, bool creates_file,
                       bool fish_syntax) {
  const std::string line = line_of(kind, folder, fish_syntax);
  if (auto span = find_block(text, kind)) {
    const std::string block =
        begin_line(kind) + "\n" + line + std::string(note_of(span->middle)) + "\n" + end_line(kind) + "\n";
    return std::string(text.substr(0, span->begin)) + block + std::string(text.substr(span->end));
  }
  if (!text.empty() && text.back() != '\n')
    return std::string(text) + "\n" + begin_line(kind) + "\n" + line + std::string(kAddedLineFeedNote) + "\n" +
           end_line(kind) + "\n";
  if (text.empty() && creates_file)
    return begin_line(kind) + "\n" + line + std::string(kCreatedFileNote) + "\n" + end_line(kind) + "\n";
  return std::string(text) + begin_line(kind) + "\n" + line + "\n" + end_line(kind) + "\n";
}

std::string without_block(std::string_view text, BlockKind kind) {
  auto span = find_block(text, kind);
  if (!span) return std::string(text);
  std::size_t begin = span->begin;
  // The line feed the install added goes too, unless the user has written lines after the
  // block since: they need it to stay apart from the line before.
  if (notes_added_line_feed(span->middle) && span->end == text.size() && begin > 0 && text[begin - 1] == '\n') --begin;
  std::string out = std::string(text.substr(0, begin)) + std::string(text.substr(span->end));
  // What the note says still holds for the other block: the file is one the install made,
  // or the other block now follows the line feed the install added. It carries it on.
  const BlockKind other = other_kind(kind);
  const auto o = find_block(out, other);
  const bool hand_on = notes_created_file(span->middle) || (notes_added_line_feed(span->middle) && o && o->begin == begin);
  if (hand_on && o && note_of(o->middle).empty()) {
    const std::string block =
        begin_line(other) + "\n" + o->middle + std::string(note_of(span->middle)) + "\n" + end_line(other) + "\n";
    out = out.substr(0, o->begin) + block + out.substr(o->end);
  }
  return out;
}

bool made_by_install(std::string_view text, BlockKind kind) {
  auto span = find_block(text, kind);
  return span && notes_created_file(span->middle);
}

bool has_current_block(std::string_view text, BlockKind kind, std::string_view folder, bool fish_syntax) {
  auto span = find_block(text, kind);
  if (!span) return false;
  const std::string line = line_of(kind, folder, fish_syntax);
  return span->middle == line || span->middle == line + std::string(kAddedLineFeedNote) ||
         span->middle == line + std::string(kCreatedFileNote);
}

StepOutcome install_block(const ShellFile& file, BlockKind kind, std::string_view folder) {
  if (file.legacy) return remove_block(file, kind);
  auto entry = shell_entry_text(folder);
  if (!entry) return StepOutcome::failed(entry.error().message);
  auto st = read_state(file.path);
  if (!st) return StepOutcome::failed(st.error().message);
  if (!st->exists && !file.create) return StepOutcome::unchanged();
  std::string next;
  if (file.fish) {
    next = fish_file_text(kind, folder);
    if (st->exists && st->text != next && !st->text.starts_with(begin_line(kind)))
      return StepOutcome::failed(file.path.string() + " exists and is not a Morvenet file; left as it is");
  } else {
    next = with_block(st->text, kind, folder, !st->exists, file.fish_syntax);
  }
  if (st->exists && next == st->text) return StepOutcome::unchanged();
  if (file.fish && !st->exists) {
    std::error_code ec;
    fs::create_directories(file.path.parent_path(), ec);
    if (ec) return StepOutcome::failed("cannot write " + file.path.string() + ": " + os_text(ec.value()));
  }
  if (auto w = replace_text(file.path, *st, next); !w) return StepOutcome::failed(w.error().message);
  return StepOutcome::changed();
}

StepOutcome remove_block(const ShellFile& file, BlockKind kind) {
  auto st = read_state(file.path);
  if (!st) return StepOutcome::failed(st.error().message);
  if (!st->exists) return StepOutcome::unchanged();
  const std::string next =
      file.fish ? (st->text.starts_with(begin_line(kind)) ? std::string() : st->text) : without_block(st->text, kind);
  if (next == st->text) return StepOutcome::unchanged();
  // Only a file the install made goes; one the user had, empty or not, stays.
  if (next.empty() && st->target == file.path && (file.fish || made_by_install(st->text, kind))) {
    if (::unlink(st->target.c_str()) != 0)
      return StepOutcome::failed("cannot write " + file.path.string() + ": " + os_text(errno));
    // fish's conf.d, which the install may have made for the file, goes when it is empty.
    if (file.fish) ::rmdir(file.path.parent_path().c_str());
    return StepOutcome::changed();
  }
  if (auto w = replace_text(file.path, *st, next); !w) return StepOutcome::failed(w.error().message);
  return StepOutcome::changed();
}

bool block_present(const ShellFile& file, BlockKind kind, std::string_view folder) {
  auto st = read_state(file.path);
  if (!st || !st->exists) return false;
  if (file.legacy) return false;
  if (file.fish) return st->text == fish_file_text(kind, folder);
  return has_current_block(st->text, kind, folder, file.fish_syntax);
}

}  // namespace shims
