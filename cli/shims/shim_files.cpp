#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unicode.h"
#include "base/utf8.h"
#include "cli/shims/shims.h"

namespace shims {
namespace {

std::string os_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

bool is_absolute(const std::optional<std::string>& v) { return v && !v->empty() && v->front() == '/'; }

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0, end = 0, pos = 0;
  bool seen = false;
  while (pos < s.size()) {
    const std::size_t at = pos;
    if (!base::unicode::is_white_space(base::utf8::decode(s, pos))) {
      if (!seen) begin = at;
      seen = true;
      end = pos;
    }
  }
  return seen ? s.substr(begin, end - begin) : std::string_view{};
}

std::atomic<unsigned> g_aside_counter{0};

}  // namespace

const std::vector<std::string>& shim_agents() {
  static const std::vector<std::string> agents{"claude", "cursor-agent"};
  return agents;
}

// Linux programs carry no ".exe": the shim's file name is the agent's name.
std::string shim_file_name(std::string_view agent) { return std::string(agent); }

base::Result<ShimsDir> shims_dir(const launch::EnvSnapshot& env) {
  fs::path l;
  bool from_localappdata = false;
  if (is_absolute(env.LOCALAPPDATA)) {
    l = *env.LOCALAPPDATA;
    from_localappdata = true;
  } else if (is_absolute(env.XDG_DATA_HOME)) {
    l = *env.XDG_DATA_HOME;
  } else if (is_absolute(env.HOME)) {
    l = fs::path(*env.HOME) / ".local" / "share";
  } else {
    return base::fail("LOCALAPPDATA is not set");
  }
  // One spelling of the folder whatever trailing "/" the variable had.
  std::string text = l.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const fs::path base = fs::path(text) / "Morvenet";
  return ShimsDir{base, base / "bin", from_localappdata};
}

base::Result<std::string> dir_text(const fs::path& folder) {
  if (!base::utf8::valid(folder.native())) return base::fail("the folder of the shims is not a UTF-8 path");
  return folder.string();
}

base::Result<std::vector<std::string>> dir_entry_forms(const ShimsDir& dir) {
  auto text = dir_text(dir.bin);
  if (!text) return std::unexpected(text.error());
  return entry_forms(ShimsFolderForms{*text, dir.from_localappdata});
}

bool has_shim_marker(std::string_view bytes) { return bytes.find(kMarkerText) != std::string_view::npos; }

std::string marker_text(const std::vector<std::string>& names) {
  std::string out = std::string(kMarkerText) +
                    " the placeholders `morvenet install-shims` created in this folder; `morvenet uninstall-shims` "
                    "removes only these.\n";
  for (const auto& n : names) out += n + "\n";
  return out;
}

std::vector<std::string> parse_marker(std::string_view raw) {
  const std::string text = base::utf8::lossy(raw);
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    for (const auto& agent : shim_agents()) {
      const std::string name = shim_file_name(agent);
      if (!base::ascii::iequal(line, name)) continue;
      bool seen = false;
      for (const auto& o : out) seen = seen || o == name;
      if (!seen) out.push_back(name);
    }
  }
  return out;
}

std::vector<std::string> read_marker(const fs::path& bin) {
  auto bytes = read_if_exists(bin / std::string(kMarkerName));
  if (!bytes || !*bytes || !has_shim_marker(**bytes)) return {};
  return parse_marker(**bytes);
}

bool shim_present(const fs::path& bin, std::string_view agent) {
  const std::string name = shim_file_name(agent);
  bool listed = false;
  for (const auto& n : read_marker(bin)) listed = listed || base::ascii::iequal(n, name);
  if (!listed) return false;
  struct stat st {};
  return ::stat((bin / name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_leftover_name(std::string_view name) {
  for (const auto& agent : shim_agents()) {
    const std::string prefix = "." + shim_file_name(agent) + ".morvenet-";
    if (name.size() < prefix.size() || !base::ascii::iequal(name.substr(0, prefix.size()), prefix)) continue;
    const std::string_view rest = name.substr(prefix.size());
    if (rest.size() > 4 && (rest.starts_with("old-") || rest.ends_with(".tmp"))) return true;
  }
  return false;
}

base::Result<std::optional<std::string>> read_if_exists(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return base::fail("cannot read " + base::utf8::lossy(path.native()) + ": " + os_text(errno));
  }
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return base::fail("cannot read " + base::utf8::lossy(path.native()) + ": " + os_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>{std::move(out)};
}

RenameFn system_rename() {
  return [](const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()); };
}

unsigned next_aside_number() { return g_aside_counter.fetch_add(1); }

std::string aside_name(std::string_view file_name, unsigned n) {
  return "." + std::string(file_name) + ".morvenet-old-" + std::to_string(::getpid()) + "-" + std::to_string(n);
}

base::Status write_file_replacing(const fs::path& path, std::string_view bytes, unsigned mode, const RenameFn& rename) {
  const std::string shown = base::utf8::lossy(path.native());
  if (!path.has_parent_path() || path.parent_path().empty()) return base::fail(shown + " has no folder");
  const fs::path parent = path.parent_path();
  const std::string name = base::utf8::lossy(path.filename().native());
  const fs::path temp = parent / ("." + name + ".morvenet-" + std::to_string(::getpid()) + ".tmp");
  ::unlink(temp.c_str());

  auto fail_with = [&](const std::string& error) {
    ::unlink(temp.c_str());
    return base::fail("cannot write " + shown + ": " + error);
  };
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail_with(os_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return fail_with(os_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // The mode is set on the descriptor, whatever the umask.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fail_with(os_text(err));
  }
  if (::close(fd) != 0) return fail_with(os_text(errno));

  if (rename(temp, path) == 0) return {};
  const std::string first = os_text(errno);
  const fs::path aside = parent / aside_name(name, next_aside_number());
  if (rename(path, aside) != 0) return fail_with(os_text(errno) + " (first attempt: " + first + ")");
  if (rename(temp, path) != 0) {
    const std::string second = os_text(errno);
    rename(aside, path);
    return fail_with(second + " (first attempt: " + first + ")");
  }
  ::unlink(aside.c_str());
  return {};
}

void remove_leftovers(const fs::path& bin) {
  DIR* dir = ::opendir(bin.c_str());
  if (dir == nullptr) return;
  const int dfd = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (!base::utf8::valid(name) || !is_leftover_name(name)) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    ::unlinkat(dfd, e->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace shims
