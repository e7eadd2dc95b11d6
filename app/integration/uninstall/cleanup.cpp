#include "app/integration/uninstall/cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "app/integration/config_write/config_write.h"
#include "app/integration/hook_exe_trust/hook_exe_trust.h"
#include "app/integration/native_messaging/native_messaging.h"
#include "app/integration/uninstall/plan.h"
#include "base/utf8.h"
#include "core/tool_config/tool_config.h"
#include "platform/export_files.h"
#include "platform/fd_io.h"
#include "platform/files.h"
#include "platform/identity.h"
#include "platform/known_folders.h"
#include "platform/login_item.h"
#include "platform/process.h"
#include "platform/read_file.h"
#include "platform/registry.h"
#include "platform/secret_protect.h"

namespace autostart {
namespace {

namespace reg = platform::windows::registry;
constexpr std::string_view kFlag = "--morvenet-uninstall-cleanup";
constexpr std::string_view kUrlKey = "Software\\Classes\\morvenet";
constexpr std::string_view kScheme = "x-scheme-handler/morvenet";
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

std::optional<std::string> read_regular(const fs::path& p) {
  return platform::read_file_bounded(p, kMaxEntryBytes * 16, platform::Follow::no_links, platform::Require::regular_file);
}

// Replaces a user's file through a new temporary file beside it, keeping its mode.
bool replace_keeping_mode(const fs::path& path, std::string_view bytes) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::random_device rd;
  const fs::path tmp = path.parent_path() / (path.filename().string() + "." + std::to_string(rd()) + std::to_string(rd()) + ".tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, st.st_mode & 07777) == 0 && platform::write_all(fd, bytes).has_value() && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

bool unlink_file(const fs::path& p) { return ::unlink(p.c_str()) == 0 || errno == ENOENT; }

// Deletes everything inside the open folder `dir` (closed here).
bool empty_folder(int dir) {
  DIR* d = ::fdopendir(dir);
  if (!d) {
    ::close(dir);
    return false;
  }
  bool ok = true;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  const int fd = ::dirfd(d);
  for (const std::string& n : names) {
    struct stat st {};
    if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = ok && errno == ENOENT;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        ok = false;
        continue;
      }
      ok = empty_folder(sub) && ok;
      ok = (::unlinkat(fd, n.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) && ok;
    } else {
      ok = (::unlinkat(fd, n.c_str(), 0) == 0 || errno == ENOENT) && ok;
    }
  }
  ::closedir(d);
  return ok;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// (file stem, Exec program) of the regular *.desktop files of a folder.
std::vector<std::pair<fs::path, std::string>> desktop_entries(const std::optional<fs::path>& dir, bool& failed) {
  std::vector<std::pair<fs::path, std::string>> out;
  if (!dir) return out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(*dir, ec))) return out;
  fs::directory_iterator it(*dir, ec), end;
  if (ec) {
    failed = true;
    return out;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      failed = true;
      break;
    }
    const fs::path p = it->path();
    if (p.extension() != ".desktop" || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    auto text = read_regular(p);
    if (!text) continue;
    out.emplace_back(p, *text);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::vector<fs::path> install_folder_candidates() {
  using platform::windows::util::KnownFolder;
  using platform::windows::util::known_folder_path;
  const auto roaming = known_folder_path(KnownFolder::roaming_app_data);
  const auto local = known_folder_path(KnownFolder::local_app_data);
  const auto profile = known_folder_path(KnownFolder::profile);
  native_host::FolderRoots roots;
  if (roaming) roots.config = *roaming;
  if (profile) roots.home = *profile;
  std::vector<fs::path> out;
  for (const std::string_view browser : {"chrome", "edge", "firefox"})
    for (const fs::path& f : native_host::browser_folders(browser, native_host::Hive::current_user, roots)) {
      out.push_back(f);
      out.push_back(f.parent_path());
    }
  if (roaming) {
    out.push_back(*roaming / std::string(app_identity::kAppIdentifier));
    out.push_back(*roaming / "autostart");
  }
  if (local) {
    out.push_back(*local / "applications");
    out.push_back(*local / "Morvenet");
  }
  const char* cli_home = std::getenv("MORVENET_CLI_HOME");
  if (profile && !(cli_home && *cli_home)) out.push_back(*profile / ".morvenet-cli");
  if (local) out.push_back(*local);
  if (profile) out.push_back(*profile / ".local");
  if (roaming) out.push_back(*roaming);
  return out;
}

platform::Status note_missing_folders(const fs::path& state_dir, std::span<const fs::path> candidates) {
  struct stat st {};
  if (::lstat(state_dir.c_str(), &st) == 0 || errno != ENOENT) return {};
  std::string text;
  for (const fs::path& f : candidates) {
    // A name that cannot be one line of the record stays unnamed, so its folder is kept.
    if (f.string().find('\n') != std::string::npos || !f.is_absolute()) continue;
    if (::lstat(f.c_str(), &st) != 0 && errno == ENOENT) text += f.string() + "\n";
  }
  if (auto r = owner_only_fs::ensure_owner_only_folder(state_dir, state_dir); !r) return r;
  return platform::export_files::write_new_file(state_dir / kMissingFoldersRecord, text);
}

void note_missing_folders_at_first_start() {
  if (const auto state = app_identity::local_state_dir()) {
    // Without the record the clean-up keeps every folder, which loses nothing of the user's.
    [[maybe_unused]] auto noted = note_missing_folders(*state, install_folder_candidates());
  }
}

std::vector<fs::path> folders_the_install_made(const fs::path& state_dir, std::span<const fs::path> candidates) {
  std::vector<fs::path> out;
  const auto text = read_regular(state_dir / kMissingFoldersRecord);
  if (!text) return out;
  std::vector<std::string_view> named;
  for (std::string_view rest = *text; !rest.empty();) {
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) break;  // a last line without its line feed was cut short
    named.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  for (const fs::path& f : candidates)
    if (std::find(named.begin(), named.end(), f.string()) != named.end()) out.push_back(f);
  return out;
}

CleanupEnv process_cleanup_env() {
  using platform::windows::util::KnownFolder;
  using platform::windows::util::known_folder_path;
  CleanupEnv env;
  if (auto exe = platform::process::process_image_path(platform::process::current_process_id()))
    env.program_path = exe->string();
  env.state_dir = app_identity::local_state_dir();
  const auto roaming = known_folder_path(KnownFolder::roaming_app_data);
  const auto local = known_folder_path(KnownFolder::local_app_data);
  const auto profile = known_folder_path(KnownFolder::profile);
  if (roaming) {
    env.autostart_dir = *roaming / "autostart";
    env.mimeapps_lists.push_back(*roaming / "mimeapps.list");
    env.folder_roots.config = *roaming;
  }
  if (local) {
    env.applications_dir = *local / "applications";
    env.mimeapps_lists.push_back(*local / "applications" / "mimeapps.list");
  }
  if (profile) {
    env.codex_config = tool_config::machine_managed_file(tool_config::ManagedTool::Codex, {{}, {}, *profile}).path;
    env.folder_roots.home = *profile;
  }
  env.cli_tool = shims::find_cli();
  env.tool_folders = shims::user_folder();
  env.run_tool = [](const proc::Command& c, std::chrono::nanoseconds timeout) {
    return proc::run_captured(c, timeout, shims::kOutputCap, false);
  };
  if (local) env.shims_dir = *local / "Morvenet" / "bin";
  // morvenet's folder as the tool finds it: MORVENET_CLI_HOME, else ~/.morvenet-cli.
  const char* cli_home = std::getenv("MORVENET_CLI_HOME");
  if (cli_home && *cli_home) env.cli_home = fs::path(cli_home);
  else if (profile) env.cli_home = *profile / ".morvenet-cli";
  if (roaming) env.registry_folder = *roaming / std::string(app_identity::kAppIdentifier) / "registry";
  env.key_folder = secret_protect::user_key_folder();

  // Of the folders made on the way, only those the install made: a folder that was there
  // before the agent's first start is the user's.
  if (env.state_dir) env.made_folders = folders_the_install_made(*env.state_dir, install_folder_candidates());

  env.machine_roots = hook_exe_trust::machine_roots();
  if (::geteuid() == 0 && env.machine_roots && env.program_path) {
    env.remove_machine_wide = [roots = *env.machine_roots, program = fs::path(*env.program_path)] {
      using tool_config::ManagedTool;
      const hook_exe_trust::ElevatedRequest remove{
          false, 0, {ManagedTool::ClaudeCode, ManagedTool::GeminiCli, ManagedTool::Copilot, ManagedTool::Cursor}};
      return hook_exe_trust::vet_machine_hook(remove, true, roots, program, hook_exe_trust::build_policy());
    };
  }
  env.tell = [](std::string_view line) {
    const std::string text = std::string(line) + "\n";
    [[maybe_unused]] auto written = platform::write_all(2, text);
  };
  return env;
}

std::vector<fs::path> machine_wide_left(const tool_config::MachineRoots& roots) {
  using tool_config::ManagedTool;
  std::vector<fs::path> left;
  for (const ManagedTool tool : {ManagedTool::ClaudeCode, ManagedTool::GeminiCli, ManagedTool::Copilot, ManagedTool::Cursor}) {
    const fs::path file = tool_config::machine_managed_file(tool, roots).path;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) left.push_back(file);
      continue;
    }
    const auto text = read_regular(file);
    if (!text || tool_config::holds_agents_content(tool, *text)) left.push_back(file);
  }
  struct stat st {};
  const fs::path hook = tool_config::hook_program_path(roots);
  if (::lstat(hook.c_str(), &st) == 0) left.push_back(hook);
  return left;
}

std::optional<std::string> parse_arguments(std::span<const std::string> args, const std::optional<std::string>& program) {
  for (const std::string& a : args)
    if (!base::utf8::valid(a)) return std::nullopt;
  if (args.size() != 2 || args[0] != kFlag) return std::nullopt;
  if (!uninstall_plan::is_posix_path(args[1])) return std::nullopt;
  std::string folder = uninstall_plan::strip_trailing_slashes(args[1]);
  // The operand must be the running program's own folder.
  if (!program || !uninstall_plan::same_posix_path(folder, fs::path(*program).parent_path().string())) return std::nullopt;
  return folder;
}

bool delete_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    if (errno == ELOOP || errno == ENOTDIR) return unlink_file(folder);  // a link or a file: only the name goes
    return false;
  }
  bool ok = empty_folder(fd);
  ok = (::rmdir(folder.c_str()) == 0 || errno == ENOENT) && ok;
  return ok;
}

bool handles_morvenet_scheme(std::string_view text) {
  bool in_entry = false;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.starts_with("[")) in_entry = line == "[Desktop Entry]";
    if (!in_entry || !line.starts_with("MimeType")) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || trim(line.substr(0, eq)) != "MimeType") continue;
    std::string_view types = line.substr(eq + 1);
    while (!types.empty()) {
      const auto semi = types.find(';');
      if (trim(types.substr(0, semi)) == kScheme) return true;
      if (semi == std::string_view::npos) break;
      types.remove_prefix(semi + 1);
    }
  }
  return false;
}

std::optional<std::string> without_url_handler(std::string_view text, std::string_view desktop_file) {
  std::string out;
  bool changed = false;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view raw = text.substr(0, nl == std::string_view::npos ? text.size() : nl + 1);
    text.remove_prefix(raw.size());
    const std::string_view line = trim(raw.substr(0, raw.find('\n')));
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || trim(line.substr(0, eq)) != kScheme) {
      out += raw;
      continue;
    }
    std::string kept;
    bool dropped = false;
    std::string_view list = line.substr(eq + 1);
    while (!list.empty()) {
      const auto semi = list.find(';');
      const std::string_view item = trim(list.substr(0, semi));
      if (item == desktop_file) dropped = true;
      else if (!item.empty()) kept += std::string(item) + ";";
      if (semi == std::string_view::npos) break;
      list.remove_prefix(semi + 1);
    }
    if (!dropped) {
      out += raw;
      continue;
    }
    changed = true;
    if (!kept.empty()) out += std::string(kScheme) + "=" + kept + (raw.ends_with('\n') ? "\n" : "");
  }
  if (!changed) return std::nullopt;
  // The registration appends "[Default Applications]" with its line (after a blank line)
  // when the file has no such section: a section left empty at the end goes with them.
  constexpr std::string_view kSection = "[Default Applications]\n";
  if (out.ends_with(kSection) && (out.size() == kSection.size() || out[out.size() - kSection.size() - 1] == '\n')) {
    out.resize(out.size() - kSection.size());
    if (out.size() >= 2 && out.ends_with("\n\n")) out.pop_back();
  }
  return out;
}

int uninstall_cleanup(std::span<const std::string> args, const CleanupEnv& env) {
  const auto install = parse_arguments(args, env.program_path);
  if (!install) return 64;
  if (!env.state_dir) return 1;
  bool failed = false;

  // The shims and the PATH blocks, by the tool that made them (it also takes its entry out
  // of the registry stand-in's Path, so it runs first).
  if (env.cli_tool && env.tool_folders && env.run_tool) {
    for (const std::string_view sub : {"uninstall-shims", "uninstall-path"}) {
      const auto output = env.run_tool(shims::tool_command(*env.cli_tool, *env.tool_folders, sub), shims::kRunTimeout);
      const auto outcome = shims::run_outcome(output ? shims::answer_of(*output) : std::nullopt, *env.tool_folders);
      failed = outcome.kind != shims::RunOutcome::Kind::done || failed;
    }
  } else if (env.shims_dir) {
    // Without the tool its shims cannot be told from the user's files: a failure if any are left.
    std::error_code ec;
    failed = fs::exists(fs::symlink_status(*env.shims_dir / ".morvenet-shims", ec)) || failed;
  }

  uninstall_plan::UninstallState state;
  state.state_folder = env.state_dir->string();
  state.install_folder = *install;

  if (auto values = reg::list_string_values(native_host::Hive::current_user, platform::windows::login_item::kRunKey))
    state.run_values = std::move(*values);
  else
    failed = true;
  for (const auto& [path, text] : desktop_entries(env.autostart_dir, failed)) {
    if (auto program = platform::windows::login_item::read_entry(text).program)
      state.autostart.emplace_back(path.stem().string(), *program);
  }
  std::optional<fs::path> url_entry;
  for (const auto& [path, text] : desktop_entries(env.applications_dir, failed)) {
    if (!handles_morvenet_scheme(text)) continue;
    auto program = platform::windows::login_item::read_entry(text).program;
    if (program && uninstall_plan::posix_command_runs_from_folder(*program, *install)) {
      url_entry = path;
      state.url_command = *program;
      break;
    }
  }
  const auto keys = uninstall_plan::host_keys(state.state_folder);
  for (const auto& k : keys) {
    auto v = reg::get_string_value(k.hive, k.registry_key);
    if (!v) failed = true;
    state.host_values.push_back(v ? *v : std::nullopt);
  }

  for (const auto& item : uninstall_plan::build(state)) {
    if (const auto* k = std::get_if<uninstall_plan::DeleteKey>(&item)) {
      failed = !native_messaging::delete_host_key(keys[k->host_entry], env.folder_roots) || failed;
    } else if (std::holds_alternative<uninstall_plan::DeleteUrlScheme>(item)) {
      failed = !reg::delete_tree(native_host::Hive::current_user, kUrlKey) || failed;
      if (url_entry) {
        for (const fs::path& list : env.mimeapps_lists) {
          auto text = read_regular(list);
          if (!text) continue;
          if (auto next = without_url_handler(*text, url_entry->filename().string()))
            failed = !(next->empty() ? unlink_file(list) : replace_keeping_mode(list, *next)) || failed;
        }
        failed = !unlink_file(*url_entry) || failed;
      }
    } else if (const auto* r = std::get_if<uninstall_plan::DeleteRunValue>(&item)) {
      failed = !reg::delete_value(platform::windows::login_item::kRunKey, r->name) || failed;
    } else if (const auto* a = std::get_if<uninstall_plan::DeleteAutostart>(&item)) {
      failed = !unlink_file(*env.autostart_dir / (a->stem + ".desktop")) || failed;
    } else if (const auto* f = std::get_if<uninstall_plan::DeleteFolder>(&item)) {
      failed = !delete_folder(f->path) || failed;
    }
  }

  // Manifest copies whose key was already gone but that still name a program of this
  // installation.
  for (const auto& k : native_host::current_host_entries(native_host::Hive::current_user, "/")) {
    for (const fs::path& folder : native_host::browser_folders(k.browser, k.hive, env.folder_roots)) {
      const fs::path copy = folder / (k.host + ".json");
      auto m = native_messaging::read_manifest_file(copy);
      if (!m || !m->is_object()) continue;
      auto path = m->find("path");
      if (path != m->end() && path->is_string() &&
          uninstall_plan::posix_command_runs_from_folder(path->get<std::string>(), *install))
        failed = !unlink_file(copy) || failed;
    }
  }

  // The agent's blocks in the per-user Codex file, the user's bytes back where they were kept.
  if (env.codex_config) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(*env.codex_config, ec))) {
      // The agent never writes through a link: done unless the file it names holds
      // something of the agent's (written there by hand or by an older agent).
      auto text = platform::read_file_bounded(*env.codex_config, kMaxEntryBytes * 16, platform::Follow::links,
                                              platform::Require::regular_file);
      if (text && tool_config::holds_agents_content(tool_config::ManagedTool::Codex, *text)) {
        failed = true;
        if (env.tell)
          env.tell("uninstall clean-up: " + env.codex_config->string() +
                   " is a symbolic link to a file that holds Morvenet's settings; left as it is");
      }
    } else if (fs::exists(fs::symlink_status(*env.codex_config, ec))) {
      auto text = read_regular(*env.codex_config);
      if (!text) {
        failed = true;
      } else {
        const auto edit = tool_config::install_hooks(tool_config::ManagedTool::Codex, *text, false, 0, std::nullopt);
        using K = tool_config::EditOutcome::Kind;
        if (edit.kind == K::Changed) failed = !config_write::write_managed(*env.codex_config, edit.text, tool_config::ManagedTool::Codex) || failed;
        else if (edit.kind == K::Remove) failed = !config_write::write_managed(*env.codex_config, std::nullopt, tool_config::ManagedTool::Codex) || failed;
        else if (edit.kind == K::Error) failed = true;
      }
    }
  }
  // morvenet's CA; its folder goes with the other made folders when nothing else is in it.
  if (env.cli_home) failed = !delete_folder(*env.cli_home / "ca") || failed;
  // The master key protects the agent's secrets in the state folder and the CA's key:
  // once neither is left, it goes too.
  if (env.key_folder) {
    std::error_code ec;
    const bool state_left = fs::exists(fs::symlink_status(*env.state_dir, ec));
    const bool ca_left = env.cli_home && fs::exists(fs::symlink_status(*env.cli_home / "ca", ec));
    if (!state_left && !ca_left) failed = !delete_folder(*env.key_folder) || failed;
  }
  // The registry stand-in last: every step above may read or change it.
  if (env.registry_folder) failed = !delete_folder(*env.registry_folder) || failed;
  for (const fs::path& folder : env.made_folders) {
    // Only an empty folder goes; ENOTEMPTY, EEXIST and ENOENT leave things as they are.
    if (::rmdir(folder.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT && errno != ENOTDIR)
      failed = true;
  }

  // What the elevated apply put in place for every user: removed as root, else named.
  if (env.remove_machine_wide) failed = env.remove_machine_wide() != 0 || failed;
  if (env.machine_roots) {
    const auto left = machine_wide_left(*env.machine_roots);
    if (!left.empty()) {
      failed = true;
      std::string line = "uninstall clean-up: ";
      line += env.remove_machine_wide ? "these machine-wide files could not be removed:"
                                      : "these machine-wide files are left; removing them needs root:";
      for (const fs::path& f : left) line += " " + f.string();
      if (env.tell) env.tell(line);
    }
  }
  return failed ? 1 : 0;
}

int uninstall_cleanup(std::span<const std::string> args) { return uninstall_cleanup(args, process_cleanup_env()); }

}  // namespace autostart
