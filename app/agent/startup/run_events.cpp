#include "app/agent/startup/run_events.h"

#include "app/agent/startup/setup.h"

namespace lib {

void on_run_event(App& app, const platform::shell::RunEvent& event) {
  switch (event.kind) {
    case platform::shell::RunEventKind::ready:
      if (auto st = setup_app(app); !st) {
        app.mark_setup_failed();
        app.panic("Failed to setup app: " + st.error().message);
      }
      break;
    case platform::shell::RunEventKind::exit:
      if (!app.setup_failed()) run_exit_steps(app);
      break;
    case platform::shell::RunEventKind::exit_requested:
      break;
  }
}

void run_exit_steps(App& app) {
  services::Services& s = app.services();
  s.sensors->set_power_phase(3);
  if (!s.sensors->wait_refresh_idle(30)) {
    logging::warn(kLogTarget, "exit: a token refresh was still in flight at exit");
  }
  s.token->persist_pending_pair_at_exit();
  s.sensors->flush_session_activity(1);
  s.delivery->write_snapshot_now();
}

}  // namespace lib
