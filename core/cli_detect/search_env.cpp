#include "core/cli_detect/search_env.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/cli_detect/paths.h"
#include "platform/known_folders.h"
#include "platform/proc.h"
#include "platform/read_file.h"

namespace cli_detect {
namespace {

namespace fs = std::filesystem;

// ~/.npmrc is a few lines; anything far larger is not an npm configuration.
constexpr std::size_t kMaxNpmrcBytes = 1'048'576;

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::optional<std::string> absolute_value(const EnvLookup& env, const char* name) {
  auto v = env(name);
  if (!v || !is_absolute_posix(*v)) return std::nullopt;
  return v;
}

std::vector<std::string> split_path_list(std::string_view list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || list[i] == ':') {
      out.emplace_back(list.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::vector<std::string> nvm_node_bins(const fs::path& profile) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(profile / ".nvm" / "versions" / "node", ec);
  if (ec) return out;
  for (const auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    out.push_back((it->path() / "bin").native());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

EnvLookup process_env_lookup() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

KnownFolders machine_known_folders() {
  using platform::windows::util::KnownFolder;
  using platform::windows::util::known_folder_path;
  return {known_folder_path(KnownFolder::profile), known_folder_path(KnownFolder::roaming_app_data),
          known_folder_path(KnownFolder::local_app_data)};
}

std::optional<std::string> npmrc_prefix(std::string_view text, std::string_view profile) {
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_blanks(text.substr(start, end - start));
    start = end + 1;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || line.starts_with(';') || line.starts_with('#')) continue;
    if (trim_blanks(line.substr(0, eq)) != "prefix") continue;
    std::string_view value = trim_blanks(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    found = std::string(value);
  }
  if (!found) return std::nullopt;
  if (found->starts_with("~/")) {
    if (!is_absolute_posix(profile)) return std::nullopt;
    return join_path(false, profile, found->substr(2));
  }
  if (!is_absolute_posix(*found)) return std::nullopt;
  return found;
}

SearchEnvironment search_environment(const KnownFolders& folders, const EnvLookup& env) {
  SearchEnvironment out;
  if (folders.profile) out.profile = folders.profile->native();
  if (folders.roaming) out.roaming = folders.roaming->native();
  if (folders.local) out.local = folders.local->native();
  if (auto path = env("PATH")) out.path_entries = split_path_list(*path);
  if (auto nvm = env("NVM_SYMLINK")) {
    const std::string_view trimmed = trim_blanks(*nvm);
    if (!trimmed.empty()) out.nvm_symlink = std::string(trimmed);
  }
  out.npm_prefix = absolute_value(env, "NPM_CONFIG_PREFIX");
  if (!out.npm_prefix && folders.profile) {
    if (auto text = platform::read_file_bounded(*folders.profile / ".npmrc", kMaxNpmrcBytes, platform::Follow::links,
                                                platform::Require::regular_file))
      out.npm_prefix = npmrc_prefix(*text, out.profile);
  }
  out.pnpm_home = absolute_value(env, "PNPM_HOME");
  out.nvm_bin = absolute_value(env, "NVM_BIN");
  if (folders.profile) out.nvm_node_bins = nvm_node_bins(*folders.profile);
  return out;
}

SearchEnvironment search_environment() {
  // The runner's view of where tools are searched gives the common part; the Linux
  // installers' folders are added from the same known folders and variables.
  const proc::ToolSearchDirs dirs = proc::tool_search_folders();
  KnownFolders folders = machine_known_folders();
  if (!dirs.home.empty()) folders.profile = std::filesystem::path(dirs.home);
  SearchEnvironment env = search_environment(folders, process_env_lookup());
  env.path_entries = dirs.path_dirs;
  env.extra_folders = dirs.extra_dirs;
  env.nvm_symlink = dirs.nvm_symlink;
  return env;
}

}  // namespace cli_detect
