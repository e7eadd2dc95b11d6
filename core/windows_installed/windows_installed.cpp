#include "core/windows_installed/windows_installed.h"

#include <algorithm>

#include "base/unicode.h"
#include "base/utf8.h"

namespace windows_installed {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_sep(char c) { return c == '\\' || c == '/'; }

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t pos = begin;
    if (!base::unicode::is_white_space(base::utf8::decode(s, pos))) break;
    begin = pos;
  }
  std::size_t end = begin, pos = begin;
  while (pos < s.size()) {
    const bool space = base::unicode::is_white_space(base::utf8::decode(s, pos));
    if (!space) end = pos;
  }
  return s.substr(begin, end - begin);
}

bool is_white_space_at(std::string_view s, std::size_t pos) {
  return base::unicode::is_white_space(base::utf8::decode(s, pos));
}

}  // namespace

bool is_absolute_exe_path(std::string_view path) {
  if (path.empty() || path.find('%') != std::string_view::npos || path.find('\0') != std::string_view::npos)
    return false;
  const bool drive = path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && is_sep(path[2]);
  const bool unc = path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
  if (!drive && !unc) return false;
  const std::string lower = base::ascii::lower(path);
  if (!lower.ends_with(".exe") || lower.size() < 5) return false;
  return !is_sep(lower[lower.size() - 5]);
}

std::optional<std::string> exe_from_command(std::string_view text) {
  const std::string_view t = trim(text);
  if (t.empty()) return std::nullopt;
  std::string path;
  if (t.front() == '"') {
    const std::size_t close = t.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    path = std::string(trim(t.substr(1, close - 1)));
  } else {
    const std::string lower = base::ascii::lower(t);
    std::size_t from = 0;
    bool found = false;
    while (true) {
      const std::size_t hit = lower.find(".exe", from);
      if (hit == std::string::npos) break;
      const std::size_t end = hit + 4;
      if (end == t.size() || t[end] == ',' || is_white_space_at(t, end)) {
        path = std::string(trim(t.substr(0, end)));
        found = true;
        break;
      }
      from = hit + 1;
    }
    if (!found) return std::nullopt;
  }
  if (!is_absolute_exe_path(path)) return std::nullopt;
  return path;
}

std::optional<std::string> install_folder(std::string_view text) {
  std::string_view t = trim(text);
  if (t.size() > 1 && t.front() == '"' && t.back() == '"') t = trim(t.substr(1, t.size() - 2));
  while (!t.empty() && is_sep(t.back())) t.remove_suffix(1);
  if (t.empty()) return std::nullopt;
  if (t.find('%') != std::string_view::npos || t.find('\0') != std::string_view::npos) return std::nullopt;
  const bool unc = t.size() >= 3 && t[0] == '\\' && t[1] == '\\';
  const bool drive = t.size() >= 4 && is_ascii_letter(t[0]) && t[1] == ':' && is_sep(t[2]);
  if (!(drive || unc)) return std::nullopt;
  if (base::ascii::lower(t).ends_with(".exe")) return std::nullopt;
  return std::string(t);
}

bool is_app_exe_name(std::string_view name) {
  if (name.empty() || name.find_first_of("\\/") != std::string_view::npos) return false;
  const std::string lower = base::ascii::lower(name);
  return lower.ends_with(".exe") && lower != "squirrel.exe" && lower != "update.exe" && !lower.starts_with("unins");
}

std::vector<std::string> folder_exe_candidates(std::string_view folder, const std::vector<std::string>& names) {
  while (!folder.empty() && is_sep(folder.back())) folder.remove_suffix(1);
  std::vector<std::string> exes;
  for (const auto& n : names)
    if (is_app_exe_name(n)) exes.push_back(n);
  std::sort(exes.begin(), exes.end(), [](const std::string& a, const std::string& b) {
    const std::string la = base::ascii::lower(a), lb = base::ascii::lower(b);
    return la != lb ? la < lb : a < b;
  });
  std::vector<std::string> out;
  for (const auto& n : exes) {
    std::string path = std::string(folder) + "\\" + n;
    if (!is_absolute_exe_path(path)) continue;
    out.push_back(std::move(path));
    if (out.size() == kMaxFolderCandidates) break;
  }
  return out;
}

std::string candidate_key(std::string_view path) {
  std::string key = base::unicode::to_lower(path);
  std::replace(key.begin(), key.end(), '/', '\\');
  return key;
}

bool first_sighting(std::set<std::string>& seen, std::string_view path) { return seen.insert(candidate_key(path)).second; }

bool keep_candidate(std::set<std::string>& seen, std::string_view path) {
  return is_absolute_exe_path(path) && first_sighting(seen, path);
}

std::vector<std::string> named_exe_candidates(const std::vector<std::string>& folders,
                                              const std::vector<std::string>& names) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& f : folders)
    for (const auto& n : names) {
      if (n.find_first_of("\\/") != std::string::npos) continue;
      std::string c = f + "\\" + n + ".exe";
      if (keep_candidate(seen, c)) out.push_back(std::move(c));
    }
  return out;
}

std::vector<std::string> npm_claude_candidates(const std::vector<std::string>& folders,
                                               const std::vector<std::string>& names) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  if (std::find(names.begin(), names.end(), "claude") == names.end()) return out;
  for (const auto& f : folders) {
    std::string c = f + "\\node_modules\\@anthropic-ai\\claude-code\\bin\\claude.exe";
    if (keep_candidate(seen, c)) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace windows_installed
