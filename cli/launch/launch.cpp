#include "cli/launch/launch.h"

#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include <cstdlib>
#include <system_error>
#include <utility>

#include "base/utf8.h"
#include "base/unicode.h"

namespace launch {
namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t p = s.find(sep);
    out.push_back(s.substr(0, p));
    if (p == std::string_view::npos) return out;
    s.remove_prefix(p + 1);
  }
}

// The extension of the last path component ("." to the end), or empty when the component
// has no "." after its first character.
std::string_view extension_of(std::string_view name) {
  const std::size_t slash = name.find_last_of("\\/");
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return base.substr(dot);
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

std::optional<std::string> windows_search(std::string_view name, const LaunchEnv& env) {
  std::vector<std::string> extensions;
  auto pathext = lookup_env(env, "PATHEXT", "PathExt");
  const std::string ext_text = (pathext && !pathext->empty()) ? *pathext : ".COM;.EXE;.BAT;.CMD";
  for (auto piece : split(ext_text, ';'))
    if (auto t = trim(piece); !t.empty()) extensions.emplace_back(t);

  std::vector<std::string> candidates;
  const std::string_view ext = extension_of(name);
  bool has_listed_extension = false;
  for (const auto& e : extensions) has_listed_extension = has_listed_extension || (!ext.empty() && base::ascii::iequal(ext, e));
  if (has_listed_extension) candidates.emplace_back(name);
  for (const auto& e : extensions) candidates.push_back(std::string(name) + e);

  std::vector<std::string> folders;
  if (name.find_first_of("\\/") != std::string_view::npos) {
    folders.emplace_back();
  } else {
    const std::string path = lookup_env(env, "PATH", "Path").value_or("");
    for (auto piece : split(path, ';')) {
      std::string_view t = trim(piece);
      if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
      if (!t.empty()) folders.emplace_back(t);
    }
  }
  for (const auto& folder : folders)
    for (const auto& c : candidates) {
      std::string full;
      if (folder.empty()) full = c;
      else if (folder.back() == '\\' || folder.back() == '/') full = folder + c;
      else full = folder + "\\" + c;
      if (env.accepts(full)) return full;
    }
  return std::nullopt;
}

std::optional<std::string> linux_search(std::string_view name, const LaunchEnv& env) {
  if (name.find('/') != std::string_view::npos) {
    std::string as_written(name);
    if (env.accepts(as_written)) return as_written;
    return std::nullopt;
  }
  const std::string path = env.variable("PATH").value_or("");
  for (auto entry : split(path, ':')) {
    if (trim(entry).empty()) continue;
    std::string full(entry);
    if (full.back() != '/') full += '/';
    full += name;
    if (env.accepts(full)) return full;
  }
  return std::nullopt;
}

constexpr std::string_view kRefusedInScripts = "\"%!^&|<>\r\n";

base::Result<LaunchPlan> windows_script_plan(std::string_view agent, const std::string& found, const std::string& ext,
                                             const std::vector<std::string>& arguments, const LaunchEnv& env) {
  auto refuse = [&](const std::string& what) {
    return base::fail("'" + std::string(agent) + "' is a " + ext + " script; its " + what +
                      " has a character cmd.exe would act on (one of \" % ! ^ & | < > or a line break). Not started: "
                      "run the agent without Morvenet CLI, or pass the value another way (a file, an environment "
                      "variable).");
  };
  if (found.find_first_of(kRefusedInScripts) != std::string::npos) return refuse("path");
  for (std::size_t i = 0; i < arguments.size(); ++i)
    if (arguments[i].find_first_of(kRefusedInScripts) != std::string::npos) return refuse("argument " + std::to_string(i + 1));
  auto comspec = lookup_env(env, "COMSPEC", "ComSpec");
  const std::string processor = (comspec && !comspec->empty()) ? *comspec : "cmd.exe";
  std::string joined = quote_for_cmd(found);
  for (const auto& a : arguments) joined += " " + quote_for_cmd(a);
  return LaunchPlan{processor, {}, "/d /s /c \"" + joined + "\""};
}

std::optional<std::string> os_variable(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::optional<std::string> process_variable(std::string_view name) {
  auto v = os_variable(name);
  if (!v || !base::utf8::valid(*v)) return std::nullopt;
  return v;
}

LaunchEnv process_launch_env() { return LaunchEnv{process_variable, is_executable_file}; }

LaunchEnv shim_launch_env(std::string filtered_path, std::filesystem::path self) {
  std::error_code ec;
  auto canonical_self = std::filesystem::canonical(self, ec);
  std::optional<std::filesystem::path> self_form;
  if (!ec) self_form = canonical_self;
  return LaunchEnv{
      [filtered = std::move(filtered_path)](std::string_view name) -> std::optional<std::string> {
        if (base::ascii::iequal(name, "path")) return filtered;
        return process_variable(name);
      },
      [self_form](const std::string& candidate) {
        if (!is_executable_file(candidate)) return false;
        if (!self_form) return true;
        std::error_code e;
        const auto c = std::filesystem::canonical(candidate, e);
        return e || c != *self_form;
      }};
}

LaunchEnv fixed_launch_env(std::string path_text, std::string pathext_text) {
  return LaunchEnv{[path = std::move(path_text), ext = std::move(pathext_text)](
                       std::string_view name) -> std::optional<std::string> {
                     std::string upper(name);
                     for (char& c : upper) c = ascii_upper(c);
                     if (upper == "PATH") return path;
                     if (upper == "PATHEXT") return ext;
                     return std::nullopt;
                   },
                   is_executable_file};
}

std::optional<std::string> lookup_env(const LaunchEnv& env, std::string_view name, std::string_view alternative) {
  if (auto v = env.variable(name)) return v;
  if (auto v = env.variable(alternative)) return v;
  return env.variable(base::ascii::lower(name));
}

std::optional<std::string> resolve_on_path(std::string_view name, const LaunchEnv& env, Profile profile) {
  return profile == Profile::windows ? windows_search(name, env) : linux_search(name, env);
}

std::optional<std::string> find_agent(std::string_view name, const LaunchEnv& env, Profile profile) {
  return resolve_on_path(name, env, profile);
}

base::Result<LaunchPlan> build_launch_plan(std::string_view name, const std::vector<std::string>& arguments,
                                           const LaunchEnv& env, Profile profile) {
  auto found = find_agent(name, env, profile);
  if (!found) return LaunchPlan{std::string(name), arguments, std::nullopt};
  if (profile == Profile::windows) {
    const std::string ext = base::ascii::lower(extension_of(*found));
    if (ext == ".cmd" || ext == ".bat") return windows_script_plan(name, *found, ext, arguments, env);
  }
  return LaunchPlan{*found, arguments, std::nullopt};
}

std::string quote_for_cmd(std::string_view text) {
  std::size_t trailing = 0;
  while (trailing < text.size() && text[text.size() - 1 - trailing] == '\\') ++trailing;
  return "\"" + std::string(text) + std::string(trailing, '\\') + "\"";
}

EnvSnapshot take_env_snapshot() {
  EnvSnapshot s;
  s.HOME = os_variable("HOME");
  s.XDG_CONFIG_HOME = os_variable("XDG_CONFIG_HOME");
  s.XDG_DATA_HOME = os_variable("XDG_DATA_HOME");
  s.ZDOTDIR = os_variable("ZDOTDIR");
  s.PATH = os_variable("PATH");
  s.LOCALAPPDATA = os_variable("LOCALAPPDATA");
  s.USERPROFILE = os_variable("USERPROFILE");
  s.PATHEXT = os_variable("PATHEXT");
  s.ComSpec = os_variable("ComSpec");
  return s;
}

}  // namespace launch
