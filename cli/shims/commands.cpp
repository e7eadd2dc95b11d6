#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/utf8.h"
#include "cli/adapter_contract/adapter_contract.h"
#include "cli/shims/shims.h"
#include "base/unicode.h"

namespace shims {
namespace {

namespace reg = platform::windows::registry;

std::string os_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

std::string shown(const fs::path& p) { return base::utf8::lossy(p.native()); }

bool contains_name(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names)
    if (base::ascii::iequal(n, name)) return true;
  return false;
}

struct Report {
  std::vector<std::string> files;
  std::vector<std::string> problems;
  bool changed = false;

  void record(const StepOutcome& o, const std::string& path) {
    if (o.kind == StepOutcome::Kind::failed) problems.push_back(o.message);
    if (o.kind == StepOutcome::Kind::changed) {
      changed = true;
      files.push_back(path);
    }
  }
  std::string joined() const {
    std::string out;
    for (std::size_t i = 0; i < problems.size(); ++i) out += (i ? "; " : "") + problems[i];
    return out;
  }
};

// Creates the missing folders of `bin` with mode 0755 (set with chmod whatever the umask).
base::Status create_shims_folder(const fs::path& bin) {
  std::vector<fs::path> missing;
  for (fs::path p = bin; !p.empty() && p != p.root_path(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) break;
    if (errno != ENOENT) return base::fail(os_text(errno));
    missing.push_back(p);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0755) != 0 && errno != EEXIST) return base::fail(os_text(errno));
    if (::chmod(it->c_str(), 0755) != 0) return base::fail(os_text(errno));
  }
  return {};
}

// The shims folder as it stands: a folder that only its owner may write.
std::optional<std::string> shims_folder_problem(const fs::path& bin) {
  struct stat st {};
  if (::stat(bin.c_str(), &st) != 0) return "cannot create " + shown(bin) + ": " + os_text(errno);
  if (!S_ISDIR(st.st_mode)) return "cannot create " + shown(bin) + ": " + os_text(ENOTDIR);
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return shown(bin) + " is writable by other users; left as it is";
  return std::nullopt;
}

std::optional<ProfileHome> home_of(const CommandContext& ctx) {
  return profile_home(ctx.env.HOME, ctx.env.XDG_CONFIG_HOME, ctx.env.ZDOTDIR);
}

std::vector<ShellFile> existing(const std::vector<ShellFile>& files) {
  std::vector<ShellFile> out;
  std::error_code ec;
  for (const auto& f : files)
    if (fs::exists(fs::symlink_status(f.path, ec))) out.push_back(f);
  return out;
}

// The folder's text as the Path steps need it: valid UTF-8, no ';' for the registry
// value, no ':' and no line feed for the shell.
base::Result<std::string> checked_entry(const fs::path& folder) {
  auto entry = path_entry_text(folder.native());
  if (!entry) return entry;
  auto shell = shell_entry_text(*entry);
  if (!shell) return shell;
  return entry;
}

base::Result<fs::path> program_folder(const fs::path& program) {
  const fs::path folder = program.parent_path();
  if (folder.empty()) return base::fail(shown(program) + " has no folder");
  return folder;
}

}  // namespace

base::Result<std::string> install_shims(const CommandContext& ctx, const fs::path& program) {
  auto dir = shims_dir(ctx.env);
  if (!dir) return std::unexpected(dir.error());
  const fs::path source = ctx.program_bytes.empty() ? program : ctx.program_bytes;
  auto bytes = read_if_exists(source);
  if (!bytes) return base::fail("cannot read " + shown(program) + ": " + bytes.error().message);
  if (!*bytes) return base::fail("cannot read " + shown(program) + ": " + os_text(ENOENT));
  auto agents = adapter_contract::agent_names();
  if (!agents) return std::unexpected(agents.error());

  Report report;
  const fs::path& bin = dir->bin;
  auto forms = dir_text(bin);
  if (!forms) {
    report.problems.push_back(forms.error().message);
  } else if (auto entry = checked_entry(bin); !entry) {
    report.problems.push_back(entry.error().message);
  } else if (auto made = create_shims_folder(bin); !made) {
    report.problems.push_back("cannot create " + shown(bin) + ": " + made.error().message);
  } else if (auto problem = shims_folder_problem(bin)) {
    report.problems.push_back(*problem);
  }

  if (report.problems.empty()) {
    remove_leftovers(bin);
    const std::vector<std::string> listed = read_marker(bin);
    struct Target {
      std::string name;
      fs::path path;
      bool write;
    };
    std::vector<Target> targets;
    for (const auto& agent : *agents) {
      const std::string name = shim_file_name(agent);
      const fs::path path = bin / name;
      auto have = read_if_exists(path);
      if (!have) {
        report.problems.push_back(have.error().message);
      } else if (!*have) {
        targets.push_back({name, path, true});
      } else if (**have == **bytes) {
        targets.push_back({name, path, false});
      } else if (contains_name(listed, name)) {
        targets.push_back({name, path, true});
      } else {
        report.problems.push_back(shown(path) + " exists and is not a Morvenet shim; left as it is");
      }
    }

    // The user Path must be readable before anything is written: a registry stand-in
    // that cannot be read would otherwise leave shims that no Path names.
    if (report.problems.empty())
      if (auto path = read_path_value(reg::Hive::current_user, ctx.key); !path)
        report.problems.push_back(path.error().message);

    if (report.problems.empty()) {
      std::vector<std::string> names = listed;
      for (const auto& t : targets)
        if (!contains_name(names, t.name)) names.push_back(t.name);
      const std::string text = marker_text(names);
      const fs::path marker = bin / std::string(kMarkerName);
      auto old = read_if_exists(marker);
      StepOutcome outcome;
      if (!old) {
        outcome = StepOutcome::failed(old.error().message);
      } else if (*old && !has_shim_marker(**old)) {
        outcome = StepOutcome::failed(shown(marker) + " exists and is not a Morvenet marker file; left as it is");
      } else if (*old && **old == text) {
        outcome = StepOutcome::unchanged();
      } else if (auto w = write_file_replacing(marker, text, 0644, ctx.rename); !w) {
        outcome = StepOutcome::failed(w.error().message);
      } else {
        outcome = StepOutcome::changed();
      }
      report.record(outcome, shown(marker));
    }

    if (report.problems.empty()) {
      for (const auto& t : targets) {
        StepOutcome outcome = StepOutcome::unchanged();
        if (t.write) {
          auto w = write_file_replacing(t.path, **bytes, 0755, ctx.rename);
          outcome = w ? StepOutcome::changed() : StepOutcome::failed(w.error().message);
        }
        report.record(outcome, shown(t.path));
      }
    }

    if (report.problems.empty()) {
      report.record(put_shims_first_in_user_path(ShimsFolderForms{*forms, dir->from_localappdata}, ctx.key, ctx.notify),
                    user_path_name(ctx.key));
      if (auto home = home_of(ctx))
        for (const auto& f : managed_shell_files(*home, BlockKind::shims, ctx.shells))
          report.record(install_block(f, BlockKind::shims, *forms), shown(f.path));
    }
  }

  if (!report.problems.empty()) return base::fail(report.joined());
  return report_json(report.changed, shown(bin), *agents, report.files);
}

base::Result<std::string> uninstall_shims(const CommandContext& ctx) {
  auto dir = shims_dir(ctx.env);
  if (!dir) return std::unexpected(dir.error());
  const fs::path& bin = dir->bin;
  Report report;

  if (auto text = dir_text(bin); !text) {
    report.problems.push_back(text.error().message);
  } else {
    report.record(remove_shims_from_user_path(ShimsFolderForms{*text, dir->from_localappdata}, ctx.key, ctx.notify),
                  user_path_name(ctx.key));
  }
  if (auto home = home_of(ctx))
    for (const auto& f : existing(managed_shell_files(*home, BlockKind::shims, ctx.shells)))
      report.record(remove_block(f, BlockKind::shims), shown(f.path));

  std::vector<std::string> removed;
  for (const auto& name : read_marker(bin)) {
    const fs::path path = bin / name;
    struct stat st {};
    StepOutcome outcome = StepOutcome::unchanged();
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
      if (::unlink(path.c_str()) == 0) {
        outcome = StepOutcome::changed();
      } else {
        const fs::path aside = bin / aside_name(name, next_aside_number());
        if (ctx.rename(path, aside) == 0) {
          ::unlink(aside.c_str());
          outcome = StepOutcome::changed();
        } else {
          outcome = StepOutcome::failed("cannot remove " + shown(path) + ": " + os_text(errno));
        }
      }
    }
    if (outcome.kind == StepOutcome::Kind::changed) removed.push_back(name);
    report.record(outcome, shown(path));
  }

  if (report.problems.empty()) {
    const fs::path marker = bin / std::string(kMarkerName);
    if (auto old = read_if_exists(marker); old && *old && has_shim_marker(**old)) {
      report.record(::unlink(marker.c_str()) == 0
                        ? StepOutcome::changed()
                        : StepOutcome::failed("cannot remove " + shown(marker) + ": " + os_text(errno)),
                    shown(marker));
    }
  }
  remove_leftovers(bin);
  if (::rmdir(bin.c_str()) == 0) report.changed = true;
  if (::rmdir(dir->base.c_str()) == 0) report.changed = true;

  if (!report.problems.empty()) return base::fail(report.joined());
  return report_json(report.changed, shown(bin), removed, report.files);
}

std::optional<SystemPathAgent> system_path_agent(std::string_view agent, const launch::LaunchEnv& env) {
  auto plan = launch::build_launch_plan(agent, {}, env);
  if (!plan) return SystemPathAgent{std::string(agent), ""};
  if (!plan->raw_arguments) {
    if (plan->program == agent) return std::nullopt;
    return SystemPathAgent{std::string(agent), base::utf8::lossy(plan->program)};
  }
  const std::string& raw = *plan->raw_arguments;
  if (raw.size() >= 13 && raw.starts_with("/d /s /c \"\"") && raw.ends_with("\"\""))
    return SystemPathAgent{std::string(agent), raw.substr(11, raw.size() - 13)};
  return SystemPathAgent{std::string(agent), ""};
}

base::Result<std::string> shims_status(const CommandContext& ctx) {
  auto dir = shims_dir(ctx.env);
  if (!dir) return std::unexpected(dir.error());
  auto agents = adapter_contract::agent_names();
  if (!agents) return std::unexpected(agents.error());
  std::vector<ShimState> states;
  for (const auto& a : *agents) states.push_back({a, shim_present(dir->bin, a)});
  auto forms = dir_entry_forms(*dir);
  if (!forms) return std::unexpected(forms.error());
  auto text = dir_text(dir->bin);

  bool block = false;
  if (auto v = read_path_value(reg::Hive::current_user, ctx.key); v && *v) {
    const std::string& t = (*v)->text;
    block = names_any(std::string_view(t).substr(0, t.find(';')), *forms);
  }
  std::vector<RcFile> rc{{user_path_name(ctx.key), block}};
  if (auto home = home_of(ctx))
    for (const auto& f : existing(managed_shell_files(*home, BlockKind::shims, ctx.shells)))
      rc.push_back({shown(f.path), block_present(f, BlockKind::shims, *text)});

  const std::string machine = machine_path_text(launch::process_launch_env().variable, ctx.etc_environment);
  std::string search;
  for (const auto& e : path_entries_without_dir(machine, *text)) search += (search.empty() ? "" : ":") + e;
  const std::string pathext = ctx.env.PATHEXT && !ctx.env.PATHEXT->empty() && base::utf8::valid(*ctx.env.PATHEXT)
                                  ? *ctx.env.PATHEXT
                                  : ".COM;.EXE;.BAT;.CMD";
  const launch::LaunchEnv fixed = launch::fixed_launch_env(search, pathext);
  std::vector<SystemPathAgent> system;
  for (const auto& a : *agents)
    if (auto s = system_path_agent(a, fixed)) system.push_back(*s);

  bool installed = true;
  for (const auto& s : states) installed = installed && s.shim;
  for (const auto& r : rc) installed = installed && r.block;
  return status_json(installed, shown(dir->bin), states, rc, system);
}

base::Result<std::string> install_path_command(const CommandContext& ctx, const fs::path& program) {
  auto folder = program_folder(program);
  if (!folder) return std::unexpected(folder.error());
  auto entry = checked_entry(*folder);
  if (!entry) return std::unexpected(entry.error());
  auto changed = install_path(*entry, ctx.key, ctx.notify);
  if (!changed) return std::unexpected(changed.error());
  Report report;
  report.changed = *changed;
  if (auto home = home_of(ctx))
    for (const auto& f : managed_shell_files(*home, BlockKind::path, ctx.shells))
      report.record(install_block(f, BlockKind::path, *entry), shown(f.path));
  if (!report.problems.empty()) return base::fail(report.joined());
  return path_report_json(report.changed, *entry);
}

base::Result<std::string> uninstall_path_command(const CommandContext& ctx, const fs::path& program) {
  auto folder = program_folder(program);
  if (!folder) return std::unexpected(folder.error());
  auto entry = checked_entry(*folder);
  if (!entry) return std::unexpected(entry.error());
  auto changed = uninstall_path(*entry, ctx.key, ctx.notify);
  if (!changed) return std::unexpected(changed.error());
  Report report;
  report.changed = *changed;
  if (auto home = home_of(ctx))
    for (const auto& f : existing(managed_shell_files(*home, BlockKind::path, ctx.shells)))
      report.record(remove_block(f, BlockKind::path), shown(f.path));
  if (!report.problems.empty()) return base::fail(report.joined());
  return path_report_json(report.changed, *entry);
}

base::Result<fs::path> program_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return base::fail("cannot tell where morvenet is: " + os_text(ec.value()));
  return p;
}

int run_command_with(std::string_view command, const CommandContext& ctx,
                     const std::function<base::Result<fs::path>()>& program, std::string& answer) {
  base::Result<std::string> r = base::fail("unknown command '" + std::string(command) + "'");
  if (command == "shims-status") {
    r = shims_status(ctx);
  } else if (command == "uninstall-shims") {
    r = uninstall_shims(ctx);
  } else if (command == "install-shims" || command == "install-path" || command == "uninstall-path") {
    auto p = program();
    if (!p)
      r = std::unexpected(p.error());
    else if (command == "install-shims")
      r = install_shims(ctx, *p);
    else if (command == "install-path")
      r = install_path_command(ctx, *p);
    else
      r = uninstall_path_command(ctx, *p);
  }
  answer = (r ? *r : error_json(r.error().message)) + "\n";
  return r ? 0 : 1;
}

int run_command(std::string_view command) {
  CommandContext ctx;
  ctx.env = launch::take_env_snapshot();
  ctx.notify = [key = ctx.key] { broadcast_environment_change(key); };
  ctx.program_bytes = "/proc/self/exe";
  std::string answer;
  const int code = run_command_with(command, ctx, program_path, answer);
  std::fwrite(answer.data(), 1, answer.size(), stdout);
  std::fflush(stdout);
  return code;
}

}  // namespace shims
