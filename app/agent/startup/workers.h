// The background threads that start-up owns, and the start of the enrolled workers.
//
// Rhythms (each a plain sleep after the pass, through the agent's sleeper, ended early by
// the stop signal):
//   heartbeat          at once, then every 60 s
//   settings push      first after 30 s, then every 30 s
//   locked settings    at once, then every 60 s
//   app-discovery      at once, then every 600 s
//   tray status        at once, then every 5 s (windowed sessions only)
//   session read after start, shims: once
#pragma once

#include <string>

#include "app/agent/state/app.h"
#include "platform/shell.h"

namespace lib {

inline constexpr std::int64_t kHeartbeatPeriodMs = 60'000;
inline constexpr std::int64_t kSettingsPushPeriodMs = 30'000;
inline constexpr std::int64_t kLockedSettingsPeriodMs = 60'000;
inline constexpr std::int64_t kAppDiscoveryPeriodMs = 600'000;
inline constexpr std::int64_t kTrayStatusPeriodMs = 5'000;

// Starts the workers of an enrolled device: token rotation, the legacy enforcement-event
// sender, the event sender, usage collection (once per process), the OTLP receiver
// supervisor, the hook bridge and device sync (once per process). Each gets its own copy
// of `functions_url`.
void start_enrolled_workers(App& app, const std::string& functions_url);

// Thread bodies; each returns when env.stop is requested (session_after_start after its
// one pass).
void heartbeat_loop(App& app, const services::ThreadEnv& env);
void settings_sync_loop(App& app, const services::ThreadEnv& env);
// Asks the commands for the status every kTrayStatusPeriodMs, from the start, so that the
// tray's status row leaves its start-up text without a window asking.
void tray_status_loop(const platform::shell::CommandHandler& commands, const services::ThreadEnv& env);
void local_settings_loop(App& app, const services::ThreadEnv& env);
void app_discovery_loop(App& app, const services::ThreadEnv& env);
void session_after_start(App& app, const services::ThreadEnv& env);
void device_sync_thread(App& app, const std::string& functions_url, const services::ThreadEnv& env);

}  // namespace lib
