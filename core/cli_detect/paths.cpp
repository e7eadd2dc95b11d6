#include "core/cli_detect/paths.h"

#include <algorithm>
#include <vector>

#include "base/unicode.h"

namespace cli_detect {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string_view cut_trailing(std::string_view s, bool both_separators) {
  while (!s.empty() && (both_separators ? is_separator(s.back()) : s.back() == '/')) s.remove_suffix(1);
  return s;
}

bool ends_with_ascii_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = s[s.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// The components of a comparison-form path.
std::vector<std::string_view> components(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '/') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string join_path(bool windows, std::string_view base, std::string_view relative) {
  const char sep = windows ? '\\' : '/';
  std::string out(cut_trailing(base, true));
  out += sep;
  for (char c : relative) out += c == '/' ? sep : c;
  return out;
}

std::string slash_path(std::string_view path, bool lowercase) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return lowercase ? base::unicode::to_lower(out) : out;
}

std::string normalise_program_name(bool windows, std::string_view name) {
  if (!windows) return std::string(name);
  std::string out = base::unicode::to_lower(name);
  for (std::string_view ending : {".exe", ".cmd", ".ps1"}) {
    if (out.size() >= ending.size() && std::string_view(out).substr(out.size() - ending.size()) == ending) {
      out.resize(out.size() - ending.size());
      break;
    }
  }
  return out;
}

std::string normalise_exe_name(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (out.size() > 4 && ends_with_ascii_ci(out, ".exe")) out.resize(out.size() - 4);
  return out;
}

std::string_view file_name_of(std::string_view path) {
  const auto pos = path.find_last_of("\\/");
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

std::string comparison_path(std::string_view path) {
  std::string out = slash_path(path, true);
  if (out.starts_with("//?/")) out.erase(0, 4);
  return out;
}

bool path_under(std::string_view child, std::string_view parent) {
  const std::string c = comparison_path(child);
  const std::string p_full = comparison_path(parent);
  const std::string_view p = cut_trailing(p_full, false);
  if (p.empty()) return false;
  for (std::string_view part : components(c))
    if (part == "." || part == "..") return false;
  if (c.size() <= p.size() || !std::string_view(c).starts_with(p) || c[p.size()] != '/') return false;
  std::string_view rest = std::string_view(c).substr(p.size() + 1);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return !rest.empty();
}

bool path_under_exe_folder(std::string_view child, std::string_view executable) {
  const auto pos = executable.find_last_of("\\/");
  if (pos == std::string_view::npos) return false;
  const std::string_view folder = executable.substr(0, pos);
  std::size_t counted = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= folder.size(); ++i) {
    if (i == folder.size() || is_separator(folder[i])) {
      const std::string_view part = folder.substr(start, i - start);
      if (!part.empty() && part != "?") ++counted;
      start = i + 1;
    }
  }
  if (counted < 2) return false;
  return path_under(child, folder);
}

bool has_windowsapps_component(std::string_view path) {
  const std::string c = comparison_path(path);
  for (std::string_view part : components(c))
    if (part == "windowsapps") return true;
  return false;
}

bool has_versioned_app_component(std::string_view path) {
  const std::string c = comparison_path(path);
  for (std::string_view part : components(c)) {
    if (part.size() <= 4 || !part.starts_with("app-") || !is_digit(part[4])) continue;
    if (std::all_of(part.begin() + 5, part.end(), [](char ch) { return is_digit(ch) || ch == '.'; })) return true;
  }
  return false;
}

bool is_store_or_versioned_app_path(const std::optional<std::string>& path, bool forced) {
  if (forced) return true;
  if (!path) return false;
  return has_windowsapps_component(*path) || has_versioned_app_component(*path);
}

bool same_store_package(std::string_view child, std::string_view parent, std::string_view root) {
  const std::string c = comparison_path(child);
  const std::string r_full = comparison_path(root);
  const std::string r(cut_trailing(r_full, false));
  if (r.empty()) return false;
  if (c.size() <= r.size() || !c.starts_with(r) || c[r.size()] != '/') return false;
  const std::string_view rest = std::string_view(c).substr(r.size() + 1);
  const std::string_view name = rest.substr(0, rest.find('/'));
  if (name.empty()) return false;
  const std::string package = r + "/" + std::string(name);
  return path_under(child, package) && path_under(parent, package);
}

}  // namespace cli_detect
