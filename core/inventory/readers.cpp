#include "core/inventory/readers.h"

#include <algorithm>
#include <system_error>

#include "base/json.h"
#include "base/utf8.h"
#include "platform/known_folders.h"
#include "platform/read_file.h"

namespace inventory {

std::optional<std::string> read_small_file(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  auto text = platform::read_file_bounded(path, kMaxSmallFileBytes, platform::Follow::links,
                                          platform::Require::regular_file);
  if (!text || !base::utf8::valid(*text)) return std::nullopt;
  return text;
}

std::vector<fs::path> list_dir_sorted(const fs::path& folder) {
  std::vector<fs::path> out;
  if (folder.empty()) return out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end;) {
    out.push_back(it->path());
    it.increment(ec);
    if (ec) break;
  }
  std::sort(out.begin(), out.end());  // path comparison goes component by component
  return out;
}

fs::path pick_claude_desktop_dir(const fs::path& local, const fs::path& roaming) {
  const fs::path packaged = local / "Packages" / "Claude_pzs8sxrjxfjjc" / "LocalCache" / "Roaming" / "Claude";
  std::error_code ec;
  if (fs::is_directory(packaged, ec)) return packaged;
  return roaming / "Claude";
}

std::optional<fs::path> claude_store_app_dir() {
  using platform::windows::util::KnownFolder;
  const auto local = platform::windows::util::known_folder_path(KnownFolder::local_app_data);
  const auto roaming = platform::windows::util::known_folder_path(KnownFolder::roaming_app_data);
  if (!local || !roaming) return std::nullopt;
  return pick_claude_desktop_dir(*local, *roaming);
}

std::vector<std::string> claude_project_paths(std::string_view json_text) {
  std::vector<std::string> out;
  auto doc = base::parse_strict(json_text);
  if (!doc) return out;
  const base::Json* projects = base::find_member(*doc, "projects");
  if (!projects || !projects->is_object()) return out;
  for (const auto& [key, value] : projects->items()) out.push_back(key);
  return out;  // std::map order: bytes
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> workspace_folder(std::string_view json_text) {
  auto doc = base::parse_strict(json_text);
  if (!doc) return std::nullopt;
  const std::string* folder = base::find_string(*doc, "folder");
  constexpr std::string_view kScheme = "file://";
  if (!folder || !folder->starts_with(kScheme)) return std::nullopt;
  const std::string_view rest = std::string_view(*folder).substr(kScheme.size());
  std::string decoded;
  decoded.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      decoded += rest[i];
      continue;
    }
    const int hi = i + 1 < rest.size() ? hex_value(rest[i + 1]) : -1;
    const int lo = i + 2 < rest.size() ? hex_value(rest[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    decoded += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (!base::utf8::valid(decoded) || decoded.find('\0') != std::string::npos || !decoded.starts_with('/')) {
    return std::nullopt;
  }
  return decoded;
}

std::string last_component_text(const fs::path& path) {
  // The last named component: trailing separators and "." steps do not count, and a path
  // that ends in ".." or is a root has none.
  std::string last;
  for (const fs::path& part : path) {
    const std::string& p = part.native();
    if (p.empty() || p == "." || p == "/") continue;
    last = p;
  }
  if (last == "..") return {};
  return base::utf8::lossy(last);
}

bool same_path(const fs::path& a, const fs::path& b) {
  auto parts = [](const fs::path& p) {
    std::vector<std::string> out;
    bool first = true;
    for (const fs::path& part : p) {
      const std::string& s = part.native();
      if (s.empty() || (s == "." && !first)) continue;
      out.push_back(s);
      first = false;
    }
    return out;
  };
  return parts(a) == parts(b);
}

bool path_starts_with(const fs::path& path, const fs::path& prefix) {
  std::vector<std::string> p;
  std::vector<std::string> q;
  for (const fs::path& part : path) {
    if (!part.native().empty() && part.native() != ".") p.push_back(part.native());
  }
  for (const fs::path& part : prefix) {
    if (!part.native().empty() && part.native() != ".") q.push_back(part.native());
  }
  return q.size() <= p.size() && std::equal(q.begin(), q.end(), p.begin());
}

bool is_visible_entry(const fs::path& path) {
  const std::string name = last_component_text(path);
  return name.empty() || name.front() != '.';
}

bool is_existing_folder(const fs::path& path) {
  if (!path.is_absolute()) return false;
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace inventory
