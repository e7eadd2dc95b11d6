#include "app/integration/uninstall/plan.h"

#include <cctype>

#include "base/unicode.h"

namespace uninstall_plan {
namespace {

std::vector<std::string_view> split_any(std::string_view text, std::string_view seps) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || seps.find(text[i]) != std::string_view::npos) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::size_t non_empty(const std::vector<std::string_view>& parts) {
  std::size_t n = 0;
  for (auto p : parts) n += !p.empty();
  return n;
}

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The command with leading white space and then leading double quotes removed, and the
// program part: up to the next double quote.
std::pair<std::string_view, std::string_view> command_parts(std::string_view command) {
  while (!command.empty() && is_ws(command.front())) command.remove_prefix(1);
  while (!command.empty() && command.front() == '"') command.remove_prefix(1);
  return {command, command.substr(0, command.find('"'))};
}

bool has_posix_parent(std::string_view text) {
  for (auto p : split_any(text, "/"))
    if (p == "..") return true;
  return false;
}

}  // namespace

bool has_parent_component(std::string_view text) {
  for (auto p : split_any(text, "\\/"))
    if (p == "..") return true;
  return false;
}

bool is_windows_path(std::string_view t) {
  if (t.size() <= 3) return false;
  if (!std::isalpha(static_cast<unsigned char>(t[0])) || t[1] != ':' || (t[2] != '\\' && t[2] != '/')) return false;
  if (t.find('\0') != std::string_view::npos || has_parent_component(t)) return false;
  return non_empty(split_any(t.substr(3), "\\/")) > 0;
}

std::string normalize_separators(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c == '/') c = '\\';
  while (!s.empty() && s.back() == '\\') s.pop_back();
  return base::unicode::to_lower(s);
}

bool same_path(std::string_view a, std::string_view b) {
  if (a.empty() || has_parent_component(a)) return false;
  return normalize_separators(a) == normalize_separators(b);
}

bool command_runs_from_folder(std::string_view command, std::string_view folder) {
  if (!is_windows_path(folder)) return false;
  const auto [rest, program] = command_parts(command);
  if (has_parent_component(program)) return false;
  std::string text(rest);
  for (char& c : text)
    if (c == '/') c = '\\';
  text = base::unicode::to_lower(text);
  const std::string prefix = normalize_separators(folder) + "\\";
  return text.starts_with(prefix);
}

bool is_posix_path(std::string_view t) {
  if (t.empty() || t[0] != '/') return false;
  if (t.find('\0') != std::string_view::npos || has_posix_parent(t)) return false;
  return non_empty(split_any(t, "/")) > 0;
}

std::string strip_trailing_slashes(std::string_view text) {
  std::string s(text);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool same_posix_path(std::string_view a, std::string_view b) {
  if (a.empty() || has_posix_parent(a)) return false;
  auto pa = split_any(a, "/");
  auto pb = split_any(b, "/");
  std::erase(pa, std::string_view{});
  std::erase(pb, std::string_view{});
  return (a[0] == '/') == (!b.empty() && b[0] == '/') && pa == pb;
}

bool posix_command_runs_from_folder(std::string_view command, std::string_view folder) {
  if (!is_posix_path(folder)) return false;
  const auto [rest, program] = command_parts(command);
  if (has_posix_parent(program)) return false;
  const std::string prefix = strip_trailing_slashes(folder) + "/";
  return prefix != "//" && rest.starts_with(prefix);
}

std::vector<native_host::HostRegistration> host_keys(const std::string& state_folder) {
  const std::filesystem::path folder = std::filesystem::path(state_folder) / native_host::kManifestFolderName;
  auto out = native_host::current_host_entries(native_host::Hive::current_user, folder);
  auto legacy = native_host::legacy_host_entries(native_host::Hive::current_user, folder);
  out.insert(out.end(), legacy.begin(), legacy.end());
  return out;
}

UninstallPlan build(const UninstallState& s) {
  UninstallPlan plan;
  const auto keys = host_keys(s.state_folder);
  for (std::size_t i = 0; i < keys.size() && i < s.host_values.size(); ++i) {
    if (s.host_values[i] && same_posix_path(*s.host_values[i], keys[i].manifest_file.string()))
      plan.emplace_back(std::in_place_type<DeleteKey>, DeleteKey{i});
  }
  if (s.url_command && posix_command_runs_from_folder(*s.url_command, s.install_folder)) plan.emplace_back(std::in_place_type<DeleteUrlScheme>, DeleteUrlScheme{});
  for (const auto& [name, command] : s.run_values) {
    if (posix_command_runs_from_folder(command, s.install_folder) ||
        posix_command_runs_from_folder(command, s.state_folder))
      plan.emplace_back(std::in_place_type<DeleteRunValue>, DeleteRunValue{name});
  }
  for (const auto& [stem, program] : s.autostart) {
    if (posix_command_runs_from_folder(program, s.install_folder) ||
        posix_command_runs_from_folder(program, s.state_folder))
      plan.emplace_back(std::in_place_type<DeleteAutostart>, DeleteAutostart{stem});
  }
  if (is_posix_path(s.state_folder)) {
    auto parts = split_any(s.state_folder, "/");
    if (non_empty(parts) > 1) plan.emplace_back(std::in_place_type<DeleteFolder>, DeleteFolder{strip_trailing_slashes(s.state_folder)});
  }
  return plan;
}

}  // namespace uninstall_plan
