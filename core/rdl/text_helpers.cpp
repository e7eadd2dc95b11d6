#include "core/rdl/text_helpers.h"

#include "base/unicode.h"
#include "base/utf8.h"
#include "core/identity/identity.h"

namespace {

bool ascii_ieq_suffix(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s = s.substr(s.size() - suffix.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

bool is_sep(char c) { return c == '\\' || c == '/'; }

}  // namespace

namespace windows_installed {
namespace {

// Stand-in for the installed-software scan's executable extraction, which this helper
// calls: the absolute executable path that a command-like registry text names.
std::optional<std::string> command_executable(std::string_view raw) {
  std::string_view t = identity::trim_unicode_space(raw);
  std::string_view cand;
  if (!t.empty() && t.front() == '"') {
    std::size_t close = t.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    cand = identity::trim_unicode_space(t.substr(1, close - 1));
  } else {
    bool found = false;
    for (std::size_t i = 0; i + 4 <= t.size(); ++i) {
      if (!ascii_ieq_suffix(t.substr(0, i + 4), ".exe")) continue;
      std::size_t end = i + 4;
      std::size_t next = end;
      if (end == t.size() || t[end] == ',' || base::unicode::is_white_space(base::utf8::decode(t, next))) {
        cand = t.substr(0, end);
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
  }
  if (cand.find('%') != std::string_view::npos || cand.find('\0') != std::string_view::npos) return std::nullopt;
  bool drive = cand.size() >= 3 && ((cand[0] >= 'A' && cand[0] <= 'Z') || (cand[0] >= 'a' && cand[0] <= 'z')) &&
               cand[1] == ':' && is_sep(cand[2]);
  bool unc = cand.starts_with("\\\\");
  if (!drive && !unc) return std::nullopt;
  if (!ascii_ieq_suffix(cand, ".exe") || cand.size() < 5 || is_sep(cand[cand.size() - 5])) return std::nullopt;
  return std::string(cand);
}

}  // namespace
}  // namespace windows_installed

namespace path_util {

std::vector<std::string> split_components(std::string_view path) {
  if (path.size() > 3 && (path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\"))) path.remove_prefix(4);
  const std::string text = base::utf8::lossy(path);
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !is_sep(text[i])) continue;
    std::string_view piece(text.data() + start, i - start);
    start = i + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (out.empty()) continue;
      if (out.size() == 1 && out[0].ends_with(':')) continue;
      out.pop_back();
      continue;
    }
    out.push_back(base::unicode::to_lower(piece));
  }
  return out;
}

bool is_under_root(std::string_view path, const std::optional<std::string>& root) {
  if (!root) return false;
  auto r = split_components(*root);
  auto p = split_components(path);
  if (r.empty() || r.size() >= p.size()) return false;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r[i] != p[i]) return false;
  }
  return true;
}

std::vector<std::string> join2(const std::optional<std::string>& uninstall_command,
                               const std::optional<std::string>& display_icon) {
  std::vector<std::string> out;
  for (const auto* t : {&uninstall_command, &display_icon}) {
    if (!*t) continue;
    if (auto exe = windows_installed::command_executable(**t)) out.push_back(std::move(*exe));
  }
  return out;
}

}  // namespace path_util

namespace text {

std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view t = identity::trim_unicode_space(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool is_domain_name(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  std::size_t labels = 0, start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != '.') {
      char c = s[i];
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
      continue;
    }
    std::string_view label = s.substr(start, i - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    ++labels;
    start = i + 1;
  }
  return labels >= 2;
}

}  // namespace text

namespace net {

std::pair<bool, std::uint16_t> is_unprivileged_port(std::optional<std::uint64_t> port) {
  if (!port) return {false, 0};
  return {*port >= 1024 && *port <= 65535, static_cast<std::uint16_t>(*port)};
}

}  // namespace net

namespace assets {
namespace {

bool slug_part(std::string_view p) {
  if (p.empty() || p.size() > 100 || p == "." || p == "..") return false;
  for (char c : p) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool is_owner_repo_slug(std::string_view text) {
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  return slug_part(text.substr(0, slash)) && slug_part(text.substr(slash + 1));
}

}  // namespace assets
