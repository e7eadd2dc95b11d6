#include "platform/login_item.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/utf8.h"
#include "platform/atomic_write.h"
#include "platform/known_folders.h"
#include "platform/read_file.h"
#include "platform/registry.h"

namespace platform::windows::login_item {
namespace {

namespace registry = platform::windows::registry;

platform::Result<std::string> running_program() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return platform::last_os_error();
  if (static_cast<std::size_t>(n) >= buf.size()) return platform::fail(ErrorKind::invalid_data, "the program path is too long");
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// The program path in double quotes, with the escapes of a quoted Exec argument and then
// those of a string value (so a backslash is written four times).
std::string quoted_exec(std::string_view program) {
  std::string out = "\"";
  for (char c : program) {
    switch (c) {
      case '"': out += "\\\\\""; break;
      case '`': out += "\\\\`"; break;
      case '$': out += "\\\\$"; break;
      case '\\': out += "\\\\\\\\"; break;
      case '%': out += "%%"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

// The escapes of a string value: \s \n \t \r \\.
std::string unescape_string(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    const char n = v[++i];
    switch (n) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default:
        out += '\\';
        out += n;
    }
  }
  return out;
}

// The first argument of an Exec command line (after string unescaping).
std::optional<std::string> first_argument(std::string_view exec) {
  std::size_t i = 0;
  while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) ++i;
  if (i == exec.size()) return std::nullopt;
  std::string arg;
  if (exec[i] == '"') {
    for (++i; i < exec.size(); ++i) {
      const char c = exec[i];
      if (c == '"') break;
      if (c == '\\' && i + 1 < exec.size()) {
        const char n = exec[i + 1];
        if (n == '"' || n == '`' || n == '$' || n == '\\') {
          arg += n;
          ++i;
          continue;
        }
      }
      arg += c;
    }
    if (i == exec.size()) return std::nullopt;  // no closing quote
  } else {
    while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t') arg += exec[i++];
  }
  std::string out;
  for (std::size_t k = 0; k < arg.size(); ++k) {
    out += arg[k];
    if (arg[k] == '%' && k + 1 < arg.size() && arg[k + 1] == '%') ++k;
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

platform::Status remove_entry(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return platform::last_os_error();
  return {};
}

}  // namespace

platform::Result<Place> current_place() {
  auto config = util::known_folder_path(util::KnownFolder::roaming_app_data);
  if (!config) return platform::fail(ErrorKind::not_found, "the user's configuration folder is unknown");
  auto program = running_program();
  if (!program) return std::unexpected(program.error());
  return Place{*config / "autostart", std::move(*program)};
}

platform::Result<std::string> desktop_entry(std::string_view program) {
  if (program.empty() || program.front() != '/') {
    return platform::fail(ErrorKind::invalid_input, "the program path is not absolute");
  }
  if (!base::utf8::valid(program)) {
    return platform::fail(ErrorKind::invalid_input, "the program path is not UTF-8 text");
  }
  for (unsigned char c : program) {
    if (c < 0x20 || c == 0x7F) {
      return platform::fail(ErrorKind::invalid_input, "the program path holds a control character");
    }
  }
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=Morvenet\n";
  text += "Exec=" + quoted_exec(program) + "\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

EntryState read_entry(std::string_view text) {
  EntryState state;
  bool in_group = false;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, eq));
    const std::string value = unescape_string(trim(line.substr(eq + 1)));
    if (key == "Exec") {
      state.program = first_argument(value);
    } else if (key == "Hidden" && value == "true") {
      state.disabled = true;
    } else if (key == "X-GNOME-Autostart-enabled" && value == "false") {
      state.disabled = true;
    }
  }
  return state;
}

platform::Status set_run_value(const Place& place, bool enable) {
  const std::filesystem::path entry = place.autostart_dir / std::string(kEntryFileName);
  if (enable) {
    auto text = desktop_entry(place.program);
    if (!text) return std::unexpected(text.error());
    if (auto st = atomic_json::write_file_atomically(entry, *text); !st) return st;
    return registry::set_string_value(registry::Hive::current_user, kRunKey, kRunValueName,
                                      "\"" + place.program + "\"");
  }
  auto removed = remove_entry(entry);
  auto deleted = registry::delete_value(kRunKey, kRunValueName);
  if (!removed) return removed;
  return deleted;
}

platform::Status set_run_value(bool enable) {
  auto place = current_place();
  if (!place) return std::unexpected(place.error());
  return set_run_value(*place, enable);
}

platform::Result<bool> read_state(const Place& place) {
  const std::filesystem::path entry = place.autostart_dir / std::string(kEntryFileName);
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return platform::last_os_error();
  }
  if (!S_ISREG(st.st_mode)) return false;
  auto text = platform::read_file_bounded(entry, kMaxEntryBytes, platform::Follow::no_links,
                                          platform::Require::regular_file);
  if (!text) return platform::fail(ErrorKind::other, "the autostart entry cannot be read");
  const EntryState state = read_entry(*text);
  return state.program && *state.program == place.program && !state.disabled;
}

platform::Result<bool> read_state() {
  auto place = current_place();
  if (!place) return std::unexpected(place.error());
  return read_state(*place);
}

bool set_enabled(bool enable, const Warn& warn) {
  if (auto st = set_run_value(enable); !st) {
    if (warn) warn("login item: could not set the autostart value: " + st.error().message);
    return false;
  }
  return true;
}

bool is_enabled(const Warn& warn) {
  auto state = read_state();
  if (!state) {
    if (warn) warn("login item: could not read the autostart value: " + state.error().message);
    return false;
  }
  return *state;
}

}  // namespace platform::windows::login_item
