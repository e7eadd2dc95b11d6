#include "platform/known_folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/account_home.h"
#include "platform/unique_fd.h"

namespace platform::windows::util {
namespace {

namespace fs = std::filesystem;

// The variable's value when it is an absolute path; empty, relative or unset is none.
std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return fs::path(v);
}

std::optional<fs::path> profile_dir() {
  if (auto home = absolute_env("HOME")) return home;
  return account_home(static_cast<unsigned>(::geteuid()));
}

std::optional<fs::path> under_profile(const char* env, const char* rel) {
  if (auto v = absolute_env(env)) return v;
  auto home = profile_dir();
  if (!home) return std::nullopt;
  return *home / rel;
}

// Reads at most `limit` bytes of a small configuration file; none when it cannot be read
// or is larger.
std::optional<std::string> read_small_file(const fs::path& path, std::size_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) return std::nullopt;
  }
  return out;
}

// XDG_DOWNLOAD_DIR="$HOME/Downloads" or ="/abs/path" of user-dirs.dirs (shell syntax:
// a double-quoted value, backslash escapes, $HOME at the start).
std::optional<fs::path> user_dirs_download(const fs::path& config_dir, const fs::path& home) {
  auto text = read_small_file(config_dir / "user-dirs.dirs", 64 * 1024);
  if (!text) return std::nullopt;
  std::optional<fs::path> result;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    if (line.empty() || line.front() != '"') continue;
    line.remove_prefix(1);
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (c == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (c == '"') {
        closed = true;
        break;
      } else {
        value += c;
      }
    }
    if (!closed) continue;
    constexpr std::string_view home_var = "$HOME";
    std::string path;
    if (value.starts_with(home_var) && (value.size() == home_var.size() || value[home_var.size()] == '/')) {
      path = home.string() + value.substr(home_var.size());
    } else {
      path = value;
    }
    result = fs::path(path);  // the last assignment wins, as in a shell
  }
  if (result && (result->empty() || result->native()[0] != '/')) return std::nullopt;  // relative: missing
  return result;
}

}  // namespace

std::optional<std::filesystem::path> known_folder_path(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::profile:
      return profile_dir();
    case KnownFolder::local_app_data:
      return under_profile("XDG_DATA_HOME", ".local/share");
    case KnownFolder::roaming_app_data:
      return under_profile("XDG_CONFIG_HOME", ".config");
    case KnownFolder::downloads: {
      auto home = profile_dir();
      if (!home) return std::nullopt;
      auto config = under_profile("XDG_CONFIG_HOME", ".config");
      if (config) {
        if (auto d = user_dirs_download(*config, *home)) return d;
      }
      return *home / "Downloads";
    }
    case KnownFolder::program_data:
      return fs::path("/etc");
    case KnownFolder::program_files:
      return fs::path("/opt");
    case KnownFolder::system:
    case KnownFolder::windows:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace platform::windows::util
