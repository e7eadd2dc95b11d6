// The two integration items the agent keeps in the AI tools' configuration files: the hook
// entries ("hook.claude_code") and the OpenTelemetry settings ("otel.receiver"). Applied
// only on request of the front end: the per-user Codex file by the agent itself, the
// machine-wide files by an elevated copy of the agent that the apply starts and waits for.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "core/tool_config/tool_config.h"

namespace managed_telemetry {

inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib::managed_telemetry";

enum class TelemetryState : std::uint8_t { applied = 0, pending = 1, needs_admin = 2, conflict = 3, inactive = 4, not_installed = 5 };
std::string_view state_name(TelemetryState s);

struct ManagedTelemetryStatus {
  std::string runtime;
  std::string path;
  TelemetryState state = TelemetryState::inactive;
  std::optional<std::string> detail;
  bool operator==(const ManagedTelemetryStatus&) const = default;
};

struct ManagedTelemetryApplyResult {
  std::uint64_t changed = 0;
  bool cancelled = false;
  std::vector<ManagedTelemetryStatus> statuses;
};

// The job of an elevated run.
struct ElevatedRequest {
  enum class Kind { none, apply, remove };
  Kind kind = Kind::none;
  std::uint16_t port = 0;
  std::vector<std::string> runtimes;  // labels, in tool order; never "codex-cli"
  bool operator==(const ElevatedRequest&) const = default;
};

struct ElevatedOutcome {
  enum class Kind { exited, no_exit_code, failed, not_started };
  Kind kind = Kind::not_started;
  int code = 0;
  // "Exited(0)", "NoExitCode", "Failed(1223)", "NotStarted".
  std::string debug_text() const;
};

// Starts the elevated copy of the agent and waits for it.
class ElevatedLauncher {
 public:
  virtual ~ElevatedLauncher() = default;
  virtual ElevatedOutcome run(const std::filesystem::path& program, const std::vector<std::string>& args,
                              std::chrono::seconds wait) = 0;
};

// pkexec with the program and its words as argv (no shell). pkexec's 126 (the dialog was
// dismissed) becomes Failed(1223), 127 (not authorised, or no authentication agent)
// Failed(127); a helper still running after the wait is NoExitCode.
std::shared_ptr<ElevatedLauncher> pkexec_launcher(const base::Clock& clock, base::Sleeper& sleeper,
                                                  std::filesystem::path pkexec = "/usr/bin/pkexec");
// The program itself, for an agent that already runs as root.
std::shared_ptr<ElevatedLauncher> direct_launcher(const base::Clock& clock, base::Sleeper& sleeper);

// The Windows parameter text of the arguments (each quoted as CommandLineToArgvW undoes
// it, joined by single spaces); kept for the log and for a Windows launcher.
std::string parameter_text(const std::vector<std::string>& args);

struct PerUserAction {
  std::filesystem::path path;
  std::optional<std::string> text;  // none: delete the file
  tool_config::ManagedTool tool;
};

struct Plan {
  std::vector<PerUserAction> per_user;
  ElevatedRequest request;
};

struct Deps {
  std::function<bool()> is_enrolled;
  std::function<std::pair<bool, std::uint16_t>()> otlp_port;
  std::function<bool(std::string_view source)> source_enabled;
  std::function<std::optional<tool_config::MachineRoots>()> machine_roots;
  std::function<bool(tool_config::ManagedTool)> tool_present;
  // The elevated words for a request ("--morvenet-elevated", "apply", …).
  std::function<std::vector<std::string>(const ElevatedRequest&)> elevated_args;
  std::function<std::optional<std::filesystem::path>()> program_path;
  std::shared_ptr<ElevatedLauncher> launcher;
  // Writes (or deletes, for none) a per-user file.
  std::function<base::Status(const std::filesystem::path&, const std::optional<std::string>&, tool_config::ManagedTool)>
      write_file;
  // Reads a managed file; none when it is absent or unreadable.
  std::function<std::optional<std::string>(const std::filesystem::path&)> read_file;
  // Why a managed file that exists cannot be read (no access, over the size bound, not a
  // regular file); none when it is absent or reads. Such a file is a conflict: the
  // elevated helper refuses to write over it as well.
  std::function<std::optional<std::string>(const std::filesystem::path&)> unreadable;
};

// The process's own deps: the session, the server flags, /opt, /etc and $HOME, the tools
// present in the profile, pkexec (or the program itself as root) and the file writer.
// `elevated_args` must be set by the caller.
Deps process_deps();

// Why the managed file at `path`, which exists, cannot be read within `max` bytes; none
// when it is absent or reads.
std::optional<std::string> unreadable_reason(const std::filesystem::path& path, std::size_t max);

std::pair<bool, std::uint16_t> otel_item(const Deps& d);
std::optional<std::string> hook_item(const Deps& d, const tool_config::MachineRoots& roots);
Plan write_machine_files(const Deps& d, const tool_config::MachineRoots& roots, bool on, std::uint16_t port,
                         const std::optional<std::string>& hook_path);
ManagedTelemetryApplyResult apply(const Deps& d);
std::vector<ManagedTelemetryStatus> status(const Deps& d);

}  // namespace managed_telemetry
