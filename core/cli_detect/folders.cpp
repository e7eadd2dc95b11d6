#include "core/cli_detect/folders.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/cli_detect/paths.h"

namespace cli_detect {
namespace {

class FolderList {
 public:
  void add(std::string folder) {
    if (folder.empty() || std::find(out_.begin(), out_.end(), folder) != out_.end()) return;
    out_.push_back(std::move(folder));
  }
  std::vector<std::string> take() { return std::move(out_); }

 private:
  std::vector<std::string> out_;
};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::vector<std::string> windows_folders(const SearchEnvironment& env) {
  FolderList list;
  const bool profile = !env.profile.empty();
  const bool local = env.local.has_value();
  const bool local_filled = local && !env.local->empty();
  auto from_profile = [&](std::string_view rel) {
    if (profile) list.add(join_path(true, env.profile, rel));
  };
  if (env.roaming) list.add(join_path(true, *env.roaming, "npm"));
  from_profile(".local/bin");
  from_profile(".grok/bin");
  if (local) list.add(join_path(true, *env.local, "cursor-agent"));
  from_profile("scoop/shims");
  if (local_filled) list.add(join_path(true, *env.local, "Microsoft/WinGet/Links"));
  from_profile(".cargo/bin");
  from_profile(".bun/bin");
  if (local_filled) list.add(join_path(true, *env.local, "Volta/bin"));
  if (local_filled) list.add(join_path(true, *env.local, "pnpm"));
  if (env.nvm_symlink)
    if (auto folder = nvm_symlink_folder(*env.nvm_symlink)) list.add(*folder);
  for (const auto& f : env.extra_folders) list.add(f);
  for (const auto& f : env.path_entries) list.add(f);
  return list.take();
}

std::vector<std::string> linux_folders(const SearchEnvironment& env) {
  FolderList list;
  const bool profile = is_absolute_posix(env.profile);
  auto from_profile = [&](std::string_view rel) {
    if (profile) list.add(join_path(false, env.profile, rel));
  };
  auto absolute = [&](const std::optional<std::string>& folder) {
    if (folder && is_absolute_posix(*folder)) list.add(*folder);
  };
  from_profile(".local/bin");
  from_profile(".grok/bin");
  from_profile(".npm-global/bin");
  if (env.npm_prefix && is_absolute_posix(*env.npm_prefix)) list.add(join_path(false, *env.npm_prefix, "bin"));
  if (env.pnpm_home && is_absolute_posix(*env.pnpm_home))
    list.add(*env.pnpm_home);
  else
    from_profile(".local/share/pnpm");
  from_profile(".bun/bin");
  from_profile(".cargo/bin");
  from_profile(".volta/bin");
  absolute(env.nvm_bin);
  for (const auto& f : env.nvm_node_bins) absolute(f);
  for (const auto& f : env.system_folders) absolute(f);
  for (const auto& f : env.extra_folders) absolute(f);
  for (const auto& f : env.path_entries) absolute(f);
  return list.take();
}

}  // namespace

bool is_absolute_posix(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::optional<std::string> nvm_symlink_folder(std::string_view value) {
  bool absolute = false;
  if (value.size() >= 4) {
    absolute = (is_ascii_letter(value[0]) && value[1] == ':' && (value[2] == '\\' || value[2] == '/')) ||
               value.starts_with("\\\\");
  } else if (value.size() >= 2) {
    absolute = value.starts_with("\\\\");
  }
  if (!absolute) return std::nullopt;
  while (!value.empty() && (value.back() == '\\' || value.back() == '/')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> candidate_folders(bool windows, const SearchEnvironment& env) {
  return windows ? windows_folders(env) : linux_folders(env);
}

}  // namespace cli_detect

namespace cli_scan {

namespace fs = std::filesystem;

std::string normalize_path_slashes(bool lowercase, std::string_view path) {
  std::string out = cli_detect::slash_path(path, lowercase);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::vector<std::string> drop_excluded_folder(std::vector<std::string> folders, const std::optional<std::string>& excluded,
                                              bool lowercase) {
  if (!excluded) return folders;
  const std::string excluded_text = normalize_path_slashes(lowercase, *excluded);
  std::error_code excluded_ec;
  const fs::path excluded_canonical = fs::canonical(fs::path(*excluded), excluded_ec);
  std::vector<std::string> kept;
  for (auto& folder : folders) {
    if (normalize_path_slashes(lowercase, folder) == excluded_text) continue;
    if (!excluded_ec) {
      std::error_code ec;
      const fs::path canonical = fs::canonical(fs::path(folder), ec);
      if (!ec && canonical == excluded_canonical) continue;
    }
    kept.push_back(std::move(folder));
  }
  return kept;
}

std::optional<std::string> shims_folder(bool windows, const cli_detect::SearchEnvironment& env) {
  if (!env.local) return std::nullopt;
  return cli_detect::join_path(windows, *env.local, "Morvenet/bin");
}

std::vector<std::string> find_cli_candidates(bool windows, const cli_detect::SearchEnvironment& env) {
  return drop_excluded_folder(cli_detect::candidate_folders(windows, env), shims_folder(windows, env), windows);
}

}  // namespace cli_scan
