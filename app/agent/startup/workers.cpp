#include "app/agent/startup/workers.h"

namespace lib {

void start_enrolled_workers(App& app, const std::string& functions_url) {
  services::Services& s = app.services();
  app.spawn("token", [&s, url = functions_url](const services::ThreadEnv& env) { s.token->run_lifecycle(url, env); });
  app.spawn("ingest-sender",
            [&s, url = functions_url](const services::ThreadEnv& env) { s.delivery->run_legacy_sender(url, env); });
  app.spawn("rdl-sender",
            [&s, url = functions_url](const services::ThreadEnv& env) { s.delivery->run_event_sender(url, env); });
  std::call_once(app.usage_once(), [&] {
    app.spawn("usage", [&s](const services::ThreadEnv& env) { s.usage->usage_thread_main(env); });
  });
  app.spawn("otlp-supervisor", [&s](const services::ThreadEnv& env) { s.bridge->run_otlp_receiver(env); });
  app.spawn("hook-bridge-run", [&s](const services::ThreadEnv& env) { s.bridge->run_hook_bridge(env); });
  if (app.device_sync_started().exchange(true)) return;
  app.spawn("device-sync",
            [&app, url = functions_url](const services::ThreadEnv& env) { device_sync_thread(app, url, env); });
}

void heartbeat_loop(App& app, const services::ThreadEnv& env) {
  while (!env.stop.stop_requested()) {
    app.tarvik_state().set_heartbeat_hour(current_hour_index(env.clock));
    if (!env.sleeper.sleep_ms(kHeartbeatPeriodMs, &env.stop)) break;
  }
}

void tray_status_loop(const platform::shell::CommandHandler& commands, const services::ThreadEnv& env) {
  // get_status refreshes the tray's status row (at most one refresh waits at a time).
  while (!env.stop.stop_requested()) {
    (void)commands("get_status", base::Json::object());
    if (!env.sleeper.sleep_ms(kTrayStatusPeriodMs, &env.stop)) break;
  }
}

void settings_sync_loop(App& app, const services::ThreadEnv& env) {
  for (;;) {
    if (!env.sleeper.sleep_ms(kSettingsPushPeriodMs, &env.stop) || env.stop.stop_requested()) break;
    if (app.services().settings->has_pending_changes()) app.services().settings->push_pending();
  }
}

void local_settings_loop(App& app, const services::ThreadEnv& env) {
  while (!env.stop.stop_requested()) {
    app.services().settings->apply_locked_values(app);
    if (!env.sleeper.sleep_ms(kLockedSettingsPeriodMs, &env.stop)) break;
  }
}

void app_discovery_loop(App& app, const services::ThreadEnv& env) {
  while (!env.stop.stop_requested()) {
    app.services().sensors->rescan_installed_apps();
    if (!env.sleeper.sleep_ms(kAppDiscoveryPeriodMs, &env.stop)) break;
  }
}

void session_after_start(App& app, const services::ThreadEnv&) {
  services::Session& session = *app.services().session;
  session.load_at_start();
  if (!session.is_enrolled()) return;
  logging::info(kLogTarget, "device enrolled: true (session read after start)");
  session.queue_app_discovery_at_start();
  if (auto url = session.functions_url()) {
    session.restore_stored_policy();
    start_enrolled_workers(app, *url);
  }
}

void device_sync_thread(App& app, const std::string& functions_url, const services::ThreadEnv& env) {
  app.services().settings->run_device_sync(functions_url, [&app] { return app.status_snapshot(); }, env);
}

}  // namespace lib
