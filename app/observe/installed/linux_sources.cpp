#include "app/observe/installed/linux_sources.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <system_error>

#include "app/observe/installed/installed_apps.h"
#include "base/utf8.h"
#include "core/logging/logging.h"
#include "platform/proc.h"
#include "platform/read_file.h"

namespace installed {
namespace {

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::optional<std::string> non_empty(std::string_view s) {
  s = trim_ascii(s);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

bool regular_file_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_real_dir(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

// The string escapes of desktop entry values: \s \n \t \r \\ (others kept as written).
std::string unescape_value(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out.push_back(v[i]);
      continue;
    }
    const char c = v[++i];
    switch (c) {
      case 's': out.push_back(' '); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      default:
        out.push_back('\\');
        out.push_back(c);
    }
  }
  return out;
}

bool is_field_code(std::string_view w) { return w.size() == 2 && w[0] == '%'; }

// Desktop files below `folder` (real folders only) as (id, path), in id order.
void collect_files(const fs::path& folder, const std::string& prefix, int depth, std::size_t& budget,
                   std::map<std::string, fs::path>& out) {
  if (depth > 8 || budget == 0) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory)
      logging::debug(kLogTarget, "installed apps: cannot read the folder " + folder.string() + ": " + ec.message());
    return;
  }
  std::vector<fs::directory_entry> entries;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
  for (const auto& e : entries) {
    if (budget == 0) return;
    const std::string name = e.path().filename().string();
    if (is_real_dir(e.path())) {
      collect_files(e.path(), prefix + name + "-", depth + 1, budget, out);
    } else if (name.size() > 8 && name.ends_with(".desktop")) {
      --budget;
      out.emplace(prefix + name, e.path());
    }
  }
}

}  // namespace

LinuxSources linux_sources(const std::optional<fs::path>& home, const EnvLookup& env_in) {
  const EnvLookup env = env_in ? env_in : [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  LinuxSources s;
  auto add = [&s](const fs::path& dir) {
    if (std::find(s.desktop_dirs.begin(), s.desktop_dirs.end(), dir) == s.desktop_dirs.end()) s.desktop_dirs.push_back(dir);
  };
  std::optional<fs::path> data_home;
  if (auto v = env("XDG_DATA_HOME"); v && fs::path(*v).is_absolute()) data_home = fs::path(*v);
  else if (home) data_home = *home / ".local/share";
  if (data_home) add(*data_home / "applications");
  std::string dirs = "/usr/local/share:/usr/share";
  if (auto v = env("XDG_DATA_DIRS"); v && !v->empty()) dirs = *v;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const fs::path dir(dirs.substr(start, end - start));
    if (dir.is_absolute()) add(dir / "applications");
    start = end + 1;
  }
  add("/var/lib/flatpak/exports/share/applications");
  if (home) add(*home / ".local/share/flatpak/exports/share/applications");
  add("/var/lib/snapd/desktop/applications");
  s.program_dirs = {"/usr/local/bin", "/usr/bin", "/bin", "/snap/bin"};
  s.dpkg_status = fs::path("/var/lib/dpkg/status");
  s.rpm_db = fs::path("/var/lib/rpm");
  s.rpm_program = fs::path("/usr/bin/rpm");
  return s;
}

DesktopEntry parse_desktop_entry(std::string_view text) {
  DesktopEntry e;
  bool in_group = false;
  std::set<std::string> seen;
  for (std::string_view line : lines_of(text)) {
    line = trim_ascii(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key(trim_ascii(line.substr(0, eq)));
    const std::string_view value = trim_ascii(line.substr(eq + 1));
    if (!seen.insert(key).second) continue;
    if (key == "Type") e.type = std::string(value);
    else if (key == "Name") e.name = unescape_value(value);
    else if (key == "Exec") e.exec = std::string(value);
    else if (key == "TryExec") e.try_exec = unescape_value(value);
    else if (key == "Hidden") e.hidden = value == "true";
  }
  return e;
}

std::optional<std::vector<std::string>> exec_words(std::string_view exec) {
  const std::string v = unescape_value(exec);
  std::vector<std::string> words;
  std::string word;
  bool in_word = false, quoted = false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (quoted) {
      if (c == '\\' && i + 1 < v.size() && std::string_view("\"`$\\").find(v[i + 1]) != std::string_view::npos) {
        word.push_back(v[++i]);
      } else if (c == '"') {
        quoted = false;
      } else {
        word.push_back(c);
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else if (c == '"') {
      quoted = in_word = true;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (quoted) return std::nullopt;
  if (in_word) words.push_back(std::move(word));
  return words;
}

std::optional<std::string> exec_program(std::string_view exec) {
  const auto words = exec_words(exec);
  if (!words) return std::nullopt;
  std::size_t i = 0;
  while (i < words->size() && is_field_code((*words)[i])) ++i;
  if (i < words->size() && ((*words)[i] == "env" || (*words)[i] == "/usr/bin/env")) {
    ++i;
    while (i < words->size() && ((*words)[i].find('=') != std::string::npos || is_field_code((*words)[i]))) ++i;
  }
  if (i >= words->size() || (*words)[i].empty()) return std::nullopt;
  return (*words)[i];
}

std::optional<fs::path> resolve_program(std::string_view program, const std::vector<fs::path>& program_dirs) {
  if (program.empty()) return std::nullopt;
  const fs::path p{std::string(program)};
  if (p.is_absolute()) return regular_file_at(p) ? std::optional<fs::path>(p) : std::nullopt;
  if (program.find('/') != std::string_view::npos) return std::nullopt;
  for (const auto& dir : program_dirs)
    if (regular_file_at(dir / p)) return dir / p;
  return std::nullopt;
}

std::vector<DesktopApp> desktop_apps(const std::vector<fs::path>& desktop_dirs, const std::vector<fs::path>& program_dirs) {
  std::vector<DesktopApp> out;
  std::set<std::string> decided;  // ids whose first file has been read
  std::size_t budget = kMaxDesktopFiles;
  for (const auto& dir : desktop_dirs) {
    if (!is_real_dir(dir)) continue;
    std::map<std::string, fs::path> files;
    collect_files(dir, "", 0, budget, files);
    for (const auto& [id, path] : files) {
      if (decided.contains(id)) continue;
      decided.insert(id);
      const auto text = platform::read_file_bounded(path, kMaxDesktopFileBytes, platform::Follow::links,
                                                    platform::Require::regular_file);
      if (!text || !base::utf8::valid(*text)) continue;
      const DesktopEntry e = parse_desktop_entry(*text);
      if (e.hidden || e.type != "Application" || !e.name || !e.exec) continue;
      if (e.try_exec && !resolve_program(*e.try_exec, program_dirs)) continue;
      const auto program = exec_program(*e.exec);
      if (!program) continue;
      auto resolved = resolve_program(*program, program_dirs);
      if (!resolved) continue;
      out.push_back(DesktopApp{id, *e.name, std::move(*resolved)});
    }
  }
  return out;
}

std::vector<PackageRecord> parse_dpkg_status(std::string_view text) {
  std::vector<PackageRecord> out;
  std::optional<std::string> package, status, description;
  std::string last_key;
  auto finish = [&] {
    if (package && status) {
      const std::string_view st = trim_ascii(*status);
      const std::size_t sp = st.find_last_of(' ');
      const std::string_view last = sp == std::string_view::npos ? st : st.substr(sp + 1);
      if (last == "installed") out.push_back(PackageRecord{*package, std::nullopt, description});
    }
    package.reset();
    status.reset();
    description.reset();
  };
  for (std::string_view line : lines_of(text)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trim_ascii(line).empty()) {
      finish();
      continue;
    }
    if (line.front() == ' ' || line.front() == '\t') continue;  // a continuation line
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = trim_ascii(line.substr(colon + 1));
    if (key == "Package") package = non_empty(value);
    else if (key == "Status") status = std::string(value);
    else if (key == "Description") description = non_empty(value);
  }
  finish();
  return out;
}

std::vector<PackageRecord> parse_rpm_lines(std::string_view text) {
  std::vector<PackageRecord> out;
  for (std::string_view line : lines_of(text)) {
    const std::size_t t1 = line.find('\t');
    if (t1 == std::string_view::npos) continue;
    const std::size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) continue;
    auto name = non_empty(line.substr(0, t1));
    if (!name) continue;
    auto vendor = non_empty(line.substr(t1 + 1, t2 - t1 - 1));
    if (vendor == "(none)") vendor.reset();
    auto summary = non_empty(line.substr(t2 + 1));
    if (summary == "(none)") summary.reset();
    out.push_back(PackageRecord{std::move(*name), std::move(vendor), std::move(summary)});
  }
  return out;
}

std::vector<PackageRecord> read_packages(const LinuxSources& sources) {
  std::vector<PackageRecord> out;
  if (sources.dpkg_status) {
    if (auto text = platform::read_file_bounded(*sources.dpkg_status, kMaxDpkgStatusBytes, platform::Follow::links,
                                                platform::Require::regular_file);
        text && base::utf8::valid(*text))
      out = parse_dpkg_status(*text);
  }
  if (sources.rpm_db && sources.rpm_program && is_real_dir(*sources.rpm_db) && regular_file_at(*sources.rpm_program)) {
    proc::Command cmd;
    cmd.program = *sources.rpm_program;
    cmd.args = {"-qa", "--qf", "%{NAME}\t%{VENDOR}\t%{SUMMARY}\n"};
    if (auto text = proc::run_captured(proc::with_c_locale(std::move(cmd)), kRpmTimeout, kMaxRpmOutputBytes, false))
      for (auto& r : parse_rpm_lines(*text)) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace installed
