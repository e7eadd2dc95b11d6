#include "platform/posture.h"

#include <cstdlib>

#include "platform/known_folders.h"
#include "platform/proc.h"

namespace platform::posture {

std::optional<std::string> run_probe(const ProbeRun& run) {
  proc::Command cmd;
  cmd.program = run.shell;
  cmd.args = {"-c", std::string(kProbeScript), "tarvik-posture", run.root, run.home, run.desktop};
  cmd.env = run.env;
  cmd.cwd = "/";
  return proc::run_captured(std::move(cmd), run.timeout, kProbeOutputCap, false);
}

PostureProbe machine_probe() {
  return [] {
    GatherRun run;
    if (auto home = windows::util::known_folder_path(windows::util::KnownFolder::profile)) run.home = home->string();
    if (const char* desktop = std::getenv("XDG_CURRENT_DESKTOP")) run.desktop = desktop;
    return gather(run);
  };
}

}  // namespace platform::posture
