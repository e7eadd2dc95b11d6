#include "app/desktop/desktop.h"

#include <cstdlib>
#include <cstring>

#include "app/commands/commands.h"
#include "app/commands/file_identity.h"
#include "app/hook_bridge/service.h"
#include "app/otlp/service.h"
#include "app/stand_in/stand_in.h"
#include "app/startup/run.h"
#include "core/logging/logging.h"
#include "platform/file_info.h"
#include "platform/identity.h"
#include "platform/process.h"

namespace desktop {

services::Services default_services() {
  services::StandIns stand_ins = services::make_stand_ins();
  // The stand-in of the machine-wide modes tells "not elevated" (77) from "job failed" (1).
  auto sid = platform::windows::util::current_user_sid();
  stand_ins.knobs->elevated = sid && *sid == platform::local_system_sid();
  // The hook bridge; the session's device id is not served yet, the OTLP half stays a stand-in.
  stand_ins.services.bridge =
      hook_bridge::make_bridge_service(stand_ins.services.session, {}, stand_ins.services.bridge);
  // The OTLP receiver serves the bridge's OTLP half.
  stand_ins.services.bridge = otlp::with_receiver(stand_ins.services.bridge);
  return stand_ins.services;
}

bool wants_headless() {
  const char* v = std::getenv("TARVIK_HEADLESS");
  return v && std::strcmp(v, "1") == 0;
}

int main_entry(int argc, char** argv) {
  lib::RunOptions o;
  o.argv.assign(argv, argv + argc);
  o.services = default_services();
  o.state_dir = app_identity::local_state_dir();
  // The commands of the web front end, and the catalogue's rules for file identities.
  platform::windows::file_info::install_catalogue(commands::catalogue_rules());
  o.make_command_handler = commands::make_command_handler();
  (void)wants_headless();  // the headless shell is the only shell of this build
  const std::vector<std::string> args = o.argv;
  o.end_process = [&args](const lib::RunResult& r) {
    if (r.restart) {
      if (auto exe = platform::process::process_image_path(platform::process::current_process_id())) {
        if (auto st = platform::shell::relaunch(exe->string(), args); !st) {
          logging::warn(lib::kLogTarget, "restart: " + st.error().message);
        }
      }
    }
    logging::flush();
    std::fflush(nullptr);
    std::_Exit(r.exit_code);
  };
  return lib::run(std::move(o)).exit_code;
}

}  // namespace desktop
