#include "app/integration/managed_telemetry/managed_telemetry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cassert>
#include <mutex>

#include "base/utf8.h"
#include "core/logging/logging.h"
#include "platform/error.h"

namespace managed_telemetry {
namespace {

namespace fs = std::filesystem;
using tool_config::EditOutcome;
using tool_config::ManagedTool;
using Kind = tool_config::EditOutcome::Kind;

constexpr std::chrono::seconds kElevatedWait{180};
constexpr std::string_view kNotUtf8 = "the file cannot be read as UTF-8 text";
constexpr std::string_view kSymbolicLink = "the file is a symbolic link, which Morvenet does not write through";

// One tool's managed file, read.
struct ToolFile {
  tool_config::ManagedConfigTarget target;
  std::optional<std::string> text;  // none: absent or unreadable
  bool not_text = false;            // it reads, but not as UTF-8 text
  std::optional<std::string> unreadable;  // it exists but cannot be read: why
};

ToolFile read_target(const Deps& d, ManagedTool tool, const tool_config::MachineRoots& roots) {
  ToolFile f;
  f.target = tool_config::machine_managed_file(tool, roots);
  f.text = d.read_file(f.target.path);
  if (!f.text && d.unreadable) f.unreadable = d.unreadable(f.target.path);
  // Neither the agent nor the elevated helper writes through a symbolic link.
  struct stat st {};
  if (::lstat(f.target.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    f.unreadable = std::string(kSymbolicLink);
  if (f.text && !base::utf8::valid(*f.text)) {
    f.text.reset();
    f.not_text = true;
  }
  return f;
}

// The per-tool step: none when the tool is skipped (no file, tool not present).
std::optional<EditOutcome> per_tool(const Deps& d, ManagedTool tool, const ToolFile& f, bool on, std::uint16_t port,
                                    const std::optional<std::string>& hook_path) {
  // A file that exists but is no UTF-8 text is never written over.
  if (f.not_text) return EditOutcome::error(std::string(kNotUtf8));
  if (f.unreadable) return EditOutcome::error(*f.unreadable);
  if (!f.text && !d.tool_present(tool)) return std::nullopt;
  return tool_config::install_hooks(tool, f.text, on, port, hook_path, f.target.path.lexically_normal().string());
}

std::vector<ManagedTelemetryStatus> statuses_for(const Deps& d, const tool_config::MachineRoots& roots, bool on,
                                                 std::uint16_t port, const std::optional<std::string>& hook_path) {
  std::vector<ManagedTelemetryStatus> out;
  for (ManagedTool tool : tool_config::kManagedTools) {
    const ToolFile f = read_target(d, tool, roots);
    ManagedTelemetryStatus s{std::string(tool_config::label(tool)), f.target.path.string(), TelemetryState::not_installed,
                             std::nullopt};
    const auto outcome = per_tool(d, tool, f, on, port, hook_path);
    if (outcome) {
      TelemetryState base = on ? TelemetryState::applied : TelemetryState::inactive;
      if (on && tool == ManagedTool::Cursor && !hook_path) base = TelemetryState::inactive;
      switch (outcome->kind) {
        case Kind::Unchanged:
          s.state = base;
          // Codex runs the entries of the user's file only under conditions of its own,
          // and Claude Code and Gemini CLI none while a switch in their settings is off.
          if (on && hook_path) {
            std::optional<std::string> held;
            if (tool == ManagedTool::Codex) {
              held = tool_config::codex_hooks_held_back(f.text, f.target.path.lexically_normal().string(), hook_path,
                                                        d.read_file(tool_config::codex_requirements_file(roots)));
            } else if (const auto user = tool_config::user_settings_file(tool, roots)) {
              held = tool_config::hooks_switched_off(tool, f.text, f.target.path.string(), d.read_file(*user),
                                                     user->string());
            }
            if (held) {
              s.state = TelemetryState::conflict;
              s.detail = *held;
            }
          }
          // The managed settings outrank the user's own collector, which then gets nothing.
          if (on && s.state == TelemetryState::applied)
            if (const auto user = tool_config::user_settings_file(tool, roots))
              if (const auto own = tool_config::users_own_endpoint(tool, d.read_file(*user), port))
                s.detail = "the managed settings override the user's own OpenTelemetry endpoint " + *own + " in " +
                           user->string();
          break;
        case Kind::Changed:
        case Kind::Remove:
          s.state = f.target.per_user ? TelemetryState::pending : TelemetryState::needs_admin;
          // The user turned one of the agent's own Codex entries off: the next apply
          // writes the block afresh and turns it on again, which the status says first.
          if (tool == ManagedTool::Codex && on && hook_path &&
              tool_config::codex_hooks_held_back(f.text, f.target.path.lexically_normal().string(), hook_path,
                                                 std::nullopt) == std::string(tool_config::kCodexHookTurnedOffMessage)) {
            s.state = TelemetryState::conflict;
            s.detail = std::string(tool_config::kCodexHookTurnedOffMessage) + "; the next apply turns it on again";
          }
          break;
        case Kind::Error:
          s.state = TelemetryState::conflict;
          s.detail = outcome->text;
          break;
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::mutex& apply_mutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

std::string_view state_name(TelemetryState s) {
  switch (s) {
    case TelemetryState::applied: return "applied";
    case TelemetryState::pending: return "pending";
    case TelemetryState::needs_admin: return "needs_admin";
    case TelemetryState::conflict: return "conflict";
    case TelemetryState::inactive: return "inactive";
    case TelemetryState::not_installed: return "not_installed";
  }
  return "";
}

std::string ElevatedOutcome::debug_text() const {
  switch (kind) {
    case Kind::exited: return "Exited(" + std::to_string(code) + ")";
    case Kind::no_exit_code: return "NoExitCode";
    case Kind::failed: return "Failed(" + std::to_string(code) + ")";
    case Kind::not_started: return "NotStarted";
  }
  return "";
}

std::string parameter_text(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) {
    if (!out.empty()) out.push_back(' ');
    out.push_back('"');
    std::size_t backslashes = 0;
    for (char c : a) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        out.append(backslashes * 2 + 1, '\\');
      } else {
        out.append(backslashes, '\\');
      }
      backslashes = 0;
      out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
  }
  return out;
}

std::optional<std::string> unreadable_reason(const fs::path& path, std::size_t max) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return "the file cannot be read: " + platform::last_os_error().error().message;
  }
  if (!S_ISREG(st.st_mode)) return std::string("the file cannot be read: it is not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > max)
    return "the file cannot be read: it is larger than " + std::to_string(max) + " bytes";
  if (::access(path.c_str(), R_OK) != 0) return "the file cannot be read: " + platform::last_os_error().error().message;
  return std::nullopt;
}

std::pair<bool, std::uint16_t> otel_item(const Deps& d) {
  if (!d.is_enrolled() || !d.source_enabled("otel.receiver")) return {false, 0};
  const auto [present, port] = d.otlp_port();
  if (!present || port < 1024) return {false, 0};
  return {true, port};
}

std::optional<std::string> hook_item(const Deps& d, const tool_config::MachineRoots& roots) {
  if (!d.source_enabled("hook.claude_code")) return std::nullopt;
  const fs::path p = tool_config::hook_program_path(roots);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return p.string();
}

Plan write_machine_files(const Deps& d, const tool_config::MachineRoots& roots, bool on, std::uint16_t port,
                         const std::optional<std::string>& hook_path) {
  Plan plan;
  for (ManagedTool tool : tool_config::kManagedTools) {
    const ToolFile f = read_target(d, tool, roots);
    const auto outcome = per_tool(d, tool, f, on, port, hook_path);
    if (!outcome || outcome->kind == Kind::Unchanged || outcome->kind == Kind::Error) continue;
    if (f.target.per_user) {
      plan.per_user.push_back(
          {f.target.path, outcome->kind == Kind::Changed ? std::optional<std::string>(outcome->text) : std::nullopt, tool});
    } else {
      plan.request.runtimes.emplace_back(tool_config::label(tool));
    }
  }
  if (!plan.request.runtimes.empty()) {
    plan.request.kind = on ? ElevatedRequest::Kind::apply : ElevatedRequest::Kind::remove;
    plan.request.port = on ? port : 0;
  }
  // The per-user file is never the elevated copy's job.
  assert(std::find(plan.request.runtimes.begin(), plan.request.runtimes.end(), "codex-cli") == plan.request.runtimes.end());
  return plan;
}

ManagedTelemetryApplyResult apply(const Deps& d) {
  // One apply at a time: two would race over the same files and could raise two prompts.
  std::lock_guard serial(apply_mutex());
  ManagedTelemetryApplyResult result;
  const auto roots = d.machine_roots();
  if (!roots) return result;
  const auto [on, port] = otel_item(d);
  const bool hook_enabled = d.source_enabled("hook.claude_code");

  std::vector<std::pair<fs::path, std::optional<std::string>>> before;
  for (ManagedTool tool : tool_config::kManagedTools) {
    const auto path = tool_config::machine_managed_file(tool, *roots).path;
    before.emplace_back(path, d.read_file(path));
  }

  // Machine pass: the elevated copy vets and provisions the hook program itself.
  const std::optional<std::string> machine_hook =
      hook_enabled ? std::optional<std::string>(tool_config::hook_program_path(*roots).string()) : std::nullopt;
  const Plan machine = write_machine_files(d, *roots, on, port, machine_hook);
  ElevatedOutcome outcome;
  if (machine.request.kind != ElevatedRequest::Kind::none) {
    const auto program = d.program_path();
    if (!program) {
      outcome = {ElevatedOutcome::Kind::failed, 0};
    } else {
      outcome = d.launcher->run(*program, d.elevated_args(machine.request), kElevatedWait);
    }
    logging::info(kLogTarget, "managed telemetry: UAC helper " + outcome.debug_text());
  }

  result.cancelled = outcome.kind == ElevatedOutcome::Kind::failed && outcome.code == 1223;
  const std::optional<std::string> user_hook = hook_item(d, *roots);
  if (!result.cancelled) {
    const Plan user = write_machine_files(d, *roots, on, port, user_hook);
    for (const PerUserAction& a : user.per_user) {
      if (auto st = d.write_file(a.path, a.text, a.tool); !st)
        logging::warn(kLogTarget, "managed telemetry: per-user file not changed (" + st.error().message + ")");
    }
  }

  for (const auto& [path, old] : before) {
    const auto now = d.read_file(path);
    if (now != old) ++result.changed;
  }
  result.statuses = statuses_for(d, *roots, on, port, user_hook);
  for (const ManagedTelemetryStatus& s : result.statuses)
    if (s.state == TelemetryState::applied && s.detail) logging::info(kLogTarget, "managed telemetry: " + *s.detail);
  return result;
}

std::vector<ManagedTelemetryStatus> status(const Deps& d) {
  const auto roots = d.machine_roots();
  if (!roots) return {};
  const auto [on, port] = otel_item(d);
  return statuses_for(d, *roots, on, port, hook_item(d, *roots));
}

}  // namespace managed_telemetry
