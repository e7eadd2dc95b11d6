#include "app/agent/startup/setup.h"

#include "app/agent/startup/tray_menu.h"
#include "app/agent/startup/workers.h"
#include "core/logging/rotating_file.h"
#include "platform/files.h"

namespace lib {
namespace {

constexpr std::uint32_t kInactiveFlag = 0x01;
constexpr std::uint32_t kModeUnenrolled = 3;
constexpr std::uint32_t kModeEnrolledNoPolicy = 4;

}  // namespace

base::Status configure_logging(App& app) {
  std::shared_ptr<logging::Sink> sink = app.log_sink_override();
  if (!sink) {
    const auto dir = app.log_dir();
    if (!dir) return base::fail("the log folder is unknown");
    if (auto st = owner_only_fs::ensure_owner_only_folder(*app.state_dir(), *dir); !st) {
      return base::fail("the log folder cannot be made owner-only (" + st.error().message + ")");
    }
    auto file = logging::RotatingFileSink::open(*dir);
    if (!file) return std::unexpected(file.error());
    sink = std::move(*file);
  }
  logging::install(std::move(sink), logging::agent_config(), &app.clock());
  logging::set_max_level(logging::Level::Info);
  return {};
}

base::Status setup_app(App& app) {
  services::Services& s = app.services();

  // 1. Logging.
  if (auto st = configure_logging(app); !st) return st;
  logging::info(kLogTarget, "tarvik-core " + std::string(kAppVersion));

  // 2. The main window's look and its webview failure handler.
  if (app.shell().has_window("main")) {
    s.ui->apply_window_look(app, "main");
    if (app.shell().has_window("main")) s.ui->install_failure_handler(app, "main");
  }

  // 3. The enforcement interface, and the session cache.
  logging::info("tarvik_desktop_lib::hooks_ffi", "hooks ABI v1 OK");
  s.session->ensure_cache();

  // 4. Heartbeat.
  app.spawn("heartbeat", [&app](const services::ThreadEnv& env) { heartbeat_loop(app, env); });

  // 5. Enrollment.
  const bool enrolled = s.session->is_enrolled();
  logging::info(kLogTarget, std::string("device enrolled: ") + (enrolled ? "true" : "false"));

  // 6. The block dialog's application slot.
  s.sensors->set_block_dialog_app(app);

  // 7. Native messaging registration and the older app.
  s.integration->ensure_registered();
  s.integration->remove_legacy_app();

  // 8. Catalogue and sensors.
  const std::uint32_t mode = enrolled ? kModeEnrolledNoPolicy : kModeUnenrolled;
  s.sensors->init_sensors(kInactiveFlag | (mode << 24));

  // 9. The first app-detection sweep.
  first_sweep_flag().store(true);
  s.sensors->initial_sweep();
  first_sweep_flag().store(false);

  // 10. OS activity, power, app discovery, command-line tool scan, shims.
  s.sensors->start_os_activity_once();
  s.sensors->start_power_observer();
  app.spawn("app-discovery", [&app](const services::ThreadEnv& env) { app_discovery_loop(app, env); });
  s.inventory->spawn_cli_scan_thread_once();
  app.spawn("shims", [&s](const services::ThreadEnv& env) { s.integration->install_or_uninstall_shims(env); });

  // 11. Enrolled workers (under the policy kept from the last answer, so that the
  // collectors need not wait for the control plane), or the session read after start.
  if (enrolled) {
    if (auto url = s.session->functions_url()) {
      s.session->restore_stored_policy();
      start_enrolled_workers(app, *url);
    }
  } else if (s.session->read_state() == services::SessionReadState::unreadable) {
    app.spawn("session-reread", [&app](const services::ThreadEnv& env) { session_after_start(app, env); });
  }

  // 12. The tray menu, the updater threads, settings push, then the tray icon.
  platform::shell::Menu menu = tray_menu::build_initial_menu(app);
  app.spawn("update-check", [&app, &s](const services::ThreadEnv& env) { s.ui->run_update_check_loop(app, env); });
  app.spawn("idle-relaunch", [&app, &s](const services::ThreadEnv& env) { s.ui->run_idle_relaunch_loop(app, env); });
  app.spawn("settings-push", [&app](const services::ThreadEnv& env) { settings_sync_loop(app, env); });
  if (auto st = tray_menu::create_tray_icon(app, std::move(menu)); !st) return st;

  // 13. Local settings at first start, then the full tray menu.
  s.settings->apply_at_first_start(app);
  if (auto st = s.ui->refresh_tray_menu(app); !st) return st;

  // 14. Locked settings.
  app.spawn("locked-settings", [&app](const services::ThreadEnv& env) { local_settings_loop(app, env); });
  return {};
}

}  // namespace lib
