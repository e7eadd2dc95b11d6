// The process's own dependencies of managed telemetry and the Linux launchers.
#include <sys/stat.h>
#include <unistd.h>

#include "app/account/session/session.h"
#include "app/integration/config_write/config_write.h"
#include "app/integration/managed_telemetry/managed_telemetry.h"
#include "app/pipeline/rdl/context.h"
#include "core/inventory/locations.h"
#include "platform/elevation.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/read_file.h"

namespace managed_telemetry {
namespace {

namespace fs = std::filesystem;
using platform::elevation::Waited;

constexpr std::size_t kMaxConfigBytes = 8u << 20;

class PkexecLauncher final : public ElevatedLauncher {
 public:
  PkexecLauncher(const base::Clock& clock, base::Sleeper& sleeper, fs::path pkexec)
      : clock_(clock), sleeper_(sleeper), pkexec_(std::move(pkexec)) {}
  ElevatedOutcome run(const fs::path& program, const std::vector<std::string>& args, std::chrono::seconds wait) override {
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    const Waited w = platform::elevation::spawn_and_wait(pkexec_, words, wait.count() * 1000, clock_, sleeper_);
    switch (w.kind) {
      case Waited::Kind::not_started: return {ElevatedOutcome::Kind::failed, w.code};
      case Waited::Kind::still_running: return {ElevatedOutcome::Kind::no_exit_code, 0};
      case Waited::Kind::exited:
        // pkexec: 126 the authentication dialog was dismissed, 127 not authorised or no agent.
        if (w.code == 126) return {ElevatedOutcome::Kind::failed, 1223};
        if (w.code == 127) return {ElevatedOutcome::Kind::failed, 127};
        return {ElevatedOutcome::Kind::exited, w.code};
    }
    return {};
  }

 private:
  const base::Clock& clock_;
  base::Sleeper& sleeper_;
  fs::path pkexec_;
};

class DirectLauncher final : public ElevatedLauncher {
 public:
  DirectLauncher(const base::Clock& clock, base::Sleeper& sleeper) : clock_(clock), sleeper_(sleeper) {}
  ElevatedOutcome run(const fs::path& program, const std::vector<std::string>& args, std::chrono::seconds wait) override {
    const Waited w = platform::elevation::spawn_and_wait(program, args, wait.count() * 1000, clock_, sleeper_);
    switch (w.kind) {
      case Waited::Kind::not_started: return {ElevatedOutcome::Kind::failed, w.code};
      case Waited::Kind::still_running: return {ElevatedOutcome::Kind::no_exit_code, 0};
      case Waited::Kind::exited: return {ElevatedOutcome::Kind::exited, w.code};
    }
    return {};
  }

 private:
  const base::Clock& clock_;
  base::Sleeper& sleeper_;
};

}  // namespace

std::shared_ptr<ElevatedLauncher> pkexec_launcher(const base::Clock& clock, base::Sleeper& sleeper, fs::path pkexec) {
  return std::make_shared<PkexecLauncher>(clock, sleeper, std::move(pkexec));
}

std::shared_ptr<ElevatedLauncher> direct_launcher(const base::Clock& clock, base::Sleeper& sleeper) {
  return std::make_shared<DirectLauncher>(clock, sleeper);
}

Deps process_deps() {
  using platform::windows::util::KnownFolder;
  using platform::windows::util::known_folder_path;
  Deps d;
  d.is_enrolled = [] { return session::is_enrolled(); };
  d.otlp_port = [] { return session::otlp_port(); };
  d.source_enabled = [](std::string_view source) { return rdl::source_enabled(source); };
  d.machine_roots = []() -> std::optional<tool_config::MachineRoots> {
    auto pf = known_folder_path(KnownFolder::program_files);
    auto pd = known_folder_path(KnownFolder::program_data);
    auto home = known_folder_path(KnownFolder::profile);
    if (!pf || !pd || !home) return std::nullopt;
    return tool_config::MachineRoots{*pf, *pd, *home};
  };
  d.tool_present = [](tool_config::ManagedTool tool) {
    auto home = known_folder_path(KnownFolder::profile);
    return home && inventory::tool_present(*home, static_cast<std::uint8_t>(tool));
  };
  d.program_path = []() -> std::optional<fs::path> {
    return platform::process::process_image_path(platform::process::current_process_id());
  };
  if (::geteuid() == 0) d.launcher = direct_launcher(base::system_clock(), base::real_sleeper());
  else d.launcher = pkexec_launcher(base::system_clock(), base::real_sleeper());
  d.write_file = [](const fs::path& path, const std::optional<std::string>& text, tool_config::ManagedTool tool) {
    return config_write::write_managed(path, text, tool);
  };
  d.read_file = [](const fs::path& path) {
    return platform::read_file_bounded(path, kMaxConfigBytes, platform::Follow::links, platform::Require::regular_file);
  };
  d.unreadable = [](const fs::path& path) { return unreadable_reason(path, kMaxConfigBytes); };
  return d;
}

}  // namespace managed_telemetry
