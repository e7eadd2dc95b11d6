#include "cli/exec/dispatch.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "base/utf8.h"
#include "cli/adapter_contract/adapter_contract.h"
#include "cli/capture/capture.h"
#include "cli/exec/observe.h"
#include "cli/shims/shims.h"

namespace exec {
namespace {

constexpr std::string_view kExecUsage = "usage: morvenet exec <agent> [args\u2026]";
constexpr std::string_view kShimUsage = "usage: morvenet install-shims | uninstall-shims | shims-status";
constexpr std::string_view kPathUsage = "usage: morvenet install-path | uninstall-path";
// What `morvenet --help` prints: every command, one a line.
constexpr std::string_view kHelp =
    "usage: morvenet <command> [args\u2026]\n"
    "  exec <agent> [args\u2026]                                run the agent behind the metering proxy\n"
    "  capture <agent> [--out <dir>] -- <command> [args\u2026]  record the command's traffic to its AI services\n"
    "  install-shims | uninstall-shims | shims-status       keep the agents' shims\n"
    "  install-path | uninstall-path                        keep the shim folder on the user's PATH\n"
    "  version                                              print the version\n"
    "Copies of morvenet named like an agent (claude, cursor-agent) run that agent as exec does.\n";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

int usage(std::string_view line) {
  write_message(line);
  return 2;
}

int run_shim(const std::filesystem::path& exe, const std::string& agent, const std::vector<std::string>& args) {
  auto adapter = adapter_contract::find_adapter(agent);
  if (!adapter) {
    write_message(adapter.error().message);
    return 2;
  }
  std::optional<std::string> shims_dir;
  if (exe.has_parent_path()) shims_dir = base::utf8::lossy(exe.parent_path().native());
  const char* raw_path = std::getenv("PATH");
  const std::string path = raw_path ? base::utf8::lossy(raw_path) : std::string();
  const std::string filtered = shims_dir ? join_path_entries(path, *shims_dir) : path;

  const launch::LaunchEnv env = launch::shim_launch_env(filtered, exe);
  if (!launch::find_agent(agent, env)) {
    write_message("'" + agent + "' not found in PATH behind " + shims_dir.value_or("this program"));
    return 127;
  }
  auto plan = launch::build_launch_plan(agent, args, env);
  if (!plan) {
    write_message(plan.error().message);
    return 2;
  }
  EnvPairs extra{{"PATH", filtered}};
  const char* active = std::getenv("MORVENET_SHIM_ACTIVE");
  if (active != nullptr && *active != '\0') return run_agent_directly(agent, *plan, extra);
  extra.emplace_back("MORVENET_SHIM_ACTIVE", "1");
  return observe_agent(agent, *adapter, *plan, extra);
}

int run_exec(const std::vector<std::string>& args) {
  const std::string& agent = args[1];
  auto adapter = adapter_contract::find_adapter(agent);
  if (!adapter) {
    write_message(adapter.error().message);
    return 2;
  }
  const std::vector<std::string> agent_args(args.begin() + 2, args.end());
  auto plan = launch::build_launch_plan(agent, agent_args, launch::process_launch_env());
  if (!plan) {
    write_message(plan.error().message);
    return 2;
  }
  return observe_agent(agent, *adapter, *plan, {});
}

int dispatch_args(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (!base::utf8::valid(a)) {
      write_message("an argument is not valid UTF-8 - nothing started");
      return 2;
    }
    args.emplace_back(a);
  }
  return dispatch_by_exe_name(executable_path(), args);
}

}  // namespace

void write_message(std::string_view message) {
  std::string line = "morvenet: ";
  line += message;
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

int main(int argc, char** argv) {
  try {
    return dispatch_args(argc, argv);
  } catch (const std::exception& e) {
    // Only an allocation can fail this way; the message has no outside text in it.
    write_message(std::string("cannot run: ") + e.what());
    return 1;
  }
}

int dispatch_by_exe_name(const std::optional<std::filesystem::path>& exe, const std::vector<std::string>& args) {
  auto names = adapter_contract::agent_names();
  if (names && exe) {
    if (auto agent = agent_for_exe_name(*exe, *names)) return run_shim(*exe, *agent, args);
  }
  return dispatch_subcommand(args);
}

std::optional<std::string> agent_for_exe_name(const std::filesystem::path& exe, std::span<const std::string> names) {
  const std::string file_name = exe.filename().native();
  std::string_view name = file_name;
  if (!base::utf8::valid(name)) return std::nullopt;
  if (name.size() >= 4 && ascii_iequals(name.substr(name.size() - 4), ".exe")) name.remove_suffix(4);
  for (const auto& agent : names)
    if (ascii_iequals(name, agent)) return agent;
  return std::nullopt;
}

int dispatch_subcommand(const std::vector<std::string>& args) {
  if (args.empty()) return usage(kExecUsage);
  const std::string& first = args[0];
  const bool more = args.size() > 1;
  if (first == "exec") return more ? run_exec(args) : usage(kExecUsage);
  if (first == "capture") return capture::run_capture(std::span<const std::string>(args).subspan(1));
  if (first == "--help" || first == "-h" || first == "help") {
    std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (first == "version" || first == "--version") {
    std::fwrite(kVersionLine.data(), 1, kVersionLine.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return 0;
  }
  if (first == "install-shims" || first == "uninstall-shims" || first == "shims-status")
    return more ? usage(kShimUsage) : shims::run_command(first);
  if (first == "install-path" || first == "uninstall-path")
    return more ? usage(kPathUsage) : shims::run_command(first);
  return usage(kExecUsage);
}

int run_agent_directly(std::string_view agent, const launch::LaunchPlan& plan, const EnvPairs& extra) {
  auto code = run_child(ChildCommand{plan.program, plan.arguments, plan.raw_arguments, extra});
  if (code) return *code;
  write_message("failed to exec '" + std::string(agent) + "': " + code.error().message);
  return 127;
}

std::string join_path_entries(std::string_view path_text, std::string_view folder, launch::Profile profile) {
  const char sep = profile == launch::Profile::windows ? ';' : ':';
  std::string out;
  bool first = true;
  for (;;) {
    const std::size_t p = path_text.find(sep);
    const std::string_view entry = path_text.substr(0, p);
    const bool same = profile == launch::Profile::windows ? shims::same_windows_path(entry, folder)
                                                         : shims::same_path(entry, folder);
    if (!same) {
      if (!first) out += sep;
      out += entry;
      first = false;
    }
    if (p == std::string_view::npos) break;
    path_text.remove_prefix(p + 1);
  }
  return out;
}

}  // namespace exec
