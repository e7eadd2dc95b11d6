// The application handle of the desktop agent and its managed state.
//
// One `App` exists per agent process, made by start-up once the instance lock is held. It
// gives every part of the agent the shell, the services, the managed state objects
// (`TarvikState`, `UpdateState`, `AppMenuState`), the background threads, and the clock and
// sleeper that every timer goes through.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/agent/services/services.h"
#include "app/agent/state/threads.h"
#include "app/ui/tray/tray.h"
#include "app/ui/update_state/update_state.h"
#include "base/clock.h"
#include "base/json.h"
#include "core/logging/logging.h"
#include "platform/shell.h"

namespace lib {

inline constexpr std::string_view kProductName = "Morvenet";
// The release's version, shown in the tray and the about entry and logged at start.
inline constexpr std::string_view kAppVersion = "0.1.129";
// The product's support site: scheme and host, no trailing slash.
inline constexpr std::string_view kSupportSiteBase = "https://morvenet.welvi.ai";
inline constexpr std::string_view kSupportSiteHost = "morvenet.welvi.ai";
// The log target of the agent's own start-up code.
inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib";

// The hour index of Unix seconds: floor(secs / 3600).
std::int64_t hour_index(std::int64_t secs);
// The hour index of the clock's wall time; 0 when the clock reads before 1970.
std::int64_t current_hour_index(const base::Clock& clock);
// A heartbeat is fresh when present and now's hour index minus it (saturating) is below 3.
bool heartbeat_fresh(std::optional<std::int64_t> heartbeat_hour, std::int64_t now_hour);

// The agent's own managed state: the hour index of the last heartbeat.
class TarvikState {
 public:
  explicit TarvikState(std::int64_t hour) : heartbeat_hour_(hour) {}
  std::optional<std::int64_t> heartbeat_hour() const;
  void set_heartbeat_hour(std::int64_t hour);
  bool heartbeat_is_fresh(const base::Clock& clock) const;

 private:
  mutable std::mutex mu_;
  std::optional<std::int64_t> heartbeat_hour_;
};

// The updater's state (app/ui/update_state/).
using UpdateState = update::UpdateState;

// The tray rows whose text changes later.
struct AppMenuState {
  std::mutex mu;
  std::optional<platform::shell::MenuItemRef> status_item;
  std::optional<platform::shell::MenuItemRef> update_item;
};

// Raised by the setup step while the first app-detection sweep runs; the detection
// layer's app-event callback reads it to tell the first sweep's events from later ones.
std::atomic<bool>& first_sweep_flag();

struct AppEnv {
  base::Clock* clock = nullptr;      // null: the system clock
  base::Sleeper* sleeper = nullptr;  // null: the real sleeper
  std::optional<std::filesystem::path> state_dir;
  // When set, log lines go here instead of the log file (tests).
  std::shared_ptr<logging::Sink> log_sink;
  // A programming error or an impossible start: by default one line on standard error
  // and the process ends with code 101.
  std::function<void(std::string_view text)> panic;
};

class App {
 public:
  App(platform::shell::Shell& shell, services::Services services, AppEnv env);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  platform::shell::Shell& shell() { return shell_; }
  services::Services& services() { return services_; }
  TarvikState& tarvik_state() { return tarvik_state_; }
  UpdateState& update_state() { return update_state_; }
  AppMenuState& menu_state() { return menu_state_; }
  // The tray's two live rows, set once when the tray is built.
  tray::TrayRows& tray_rows() { return tray_rows_; }
  Threads& threads() { return threads_; }
  base::Clock& clock() { return clock_; }
  base::Sleeper& sleeper() { return sleeper_; }
  const std::optional<std::filesystem::path>& state_dir() const { return env_.state_dir; }
  // <state folder>/logs, when the state folder is known.
  std::optional<std::filesystem::path> log_dir() const;
  const std::shared_ptr<logging::Sink>& log_sink_override() const { return env_.log_sink; }

  void panic(std::string_view text);

  // Starts a background thread; a thread that cannot be started is a panic.
  void spawn(std::string name, std::function<void(const services::ThreadEnv&)> body);

  // The status snapshot that device sync sends (the status commands provide it); null
  // until they do.
  void set_status_provider(std::function<base::Json()> provider);
  base::Json status_snapshot();

  // Set when the setup step failed; the exit steps are then skipped.
  void mark_setup_failed() { setup_failed_.store(true); }
  bool setup_failed() const { return setup_failed_.load(); }

  // Once-per-process cells of the enrolled workers.
  std::atomic<bool>& device_sync_started() { return device_sync_started_; }
  std::once_flag& usage_once() { return usage_once_; }

 private:
  platform::shell::Shell& shell_;
  services::Services services_;
  AppEnv env_;
  base::Clock& clock_;
  base::Sleeper& sleeper_;
  TarvikState tarvik_state_;
  UpdateState update_state_;
  AppMenuState menu_state_;
  tray::TrayRows tray_rows_;
  std::mutex status_mu_;
  std::function<base::Json()> status_provider_;
  std::atomic<bool> device_sync_started_{false};
  std::atomic<bool> setup_failed_{false};
  std::once_flag usage_once_;
  Threads threads_;  // last: its destructor waits for bodies that use the members above
};

}  // namespace lib
