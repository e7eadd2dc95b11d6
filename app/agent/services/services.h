// The services of the agent's other subsystems that start-up, the background threads and
// the exit handling call. Each subsystem implements its interface; start-up only sees
// these. The program's composition root (app/agent/desktop/) builds the real services over
// the not-served answers of not_served.h; tests use the recorders of app/agent/recorders/.
//
// Thread bodies (the methods taking a ThreadEnv) run on a thread of their own for the life
// of the process: they take every clock reading and sleep from the env and return soon
// after env.stop is requested.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json.h"
#include "base/result.h"

namespace lib {
class App;
}

namespace services {

struct ThreadEnv {
  base::Clock& clock;
  base::Sleeper& sleeper;
  base::StopSignal& stop;
};

// Local integration management: the special modes, the native-messaging host, the older
// app and the terminal shims.
class Integration {
 public:
  virtual ~Integration() = default;
  // hook_exe_trust::run_elevated_mode: `args` from "--morvenet-elevated" on; exit code 0,
  // 1, 64 (bad arguments) or 77 (not elevated).
  virtual int run_elevated_mode(std::span<const std::string> args) = 0;
  // autostart::cleanup_and_register: `args` from "--morvenet-uninstall-cleanup" on; 0, 1, 64.
  virtual int cleanup_and_register(std::span<const std::string> args) = 0;
  // native_messaging::register: `args` from the machine registration flag on; 0, 1, 64, 77.
  virtual int register_machine_host(std::span<const std::string> args) = 0;
  // native_messaging::is_host_launch: the whole argument list.
  virtual bool is_host_launch(std::span<const std::string> argv) = 0;
  // native_messaging::host_loop: serves the host on standard input and output.
  virtual void host_loop() = 0;
  // native_messaging::ensure_registered
  virtual void ensure_registered() = 0;
  // legacy_app::remove
  virtual void remove_legacy_app() = 0;
  // shims::install_or_uninstall, run once on its own thread. It runs `morvenet
  // install-shims` / `uninstall-shims` (and `shims-status`) with the cleared environment of
  // proc::with_c_locale: HOME (or XDG_DATA_HOME) must be added back with LOCALAPPDATA and
  // USERPROFILE, or the tool cannot tell where the shims folder is.
  virtual void install_or_uninstall_shims(const ThreadEnv& env) = 0;
};

enum class SessionReadState { found = 0, not_found = 1, unreadable = 2, undecodable = 3 };

// The session of the enrolled device.
class Session {
 public:
  virtual ~Session() = default;
  // Makes sure the session cache exists; its creation reads the stored session once.
  virtual void ensure_cache() = 0;
  virtual bool is_enrolled() = 0;
  virtual std::optional<std::string> functions_url() = 0;
  virtual SessionReadState read_state() = 0;
  // session::load_at_start: reads the stored session again into the cache.
  virtual void load_at_start() = 0;
  virtual void queue_app_discovery_at_start() = 0;
  virtual std::optional<std::string> access_token() = 0;
  // Puts the policy kept beside the stored session back in force, so that the enrolled
  // workers start under what the organisation last said; nothing when the device is not
  // enrolled or no policy is kept.
  virtual void restore_stored_policy() = 0;
};

// The token lifecycle.
class Token {
 public:
  virtual ~Token() = default;
  // token::run_lifecycle, the token rotation thread.
  virtual void run_lifecycle(const std::string& functions_url, const ThreadEnv& env) = 0;
  // At exit: a rotated token pair that could not be stored is written once more.
  virtual void persist_pending_pair_at_exit() = 0;
};

// The event pipeline's senders and queue.
class Delivery {
 public:
  virtual ~Delivery() = default;
  // ingest::run_sender, the legacy enforcement-event sender.
  virtual void run_legacy_sender(const std::string& functions_url, const ThreadEnv& env) = 0;
  // rdl::run_sender, the event sender.
  virtual void run_event_sender(const std::string& functions_url, const ThreadEnv& env) = 0;
  // rdl::write_snapshot_now
  virtual void write_snapshot_now() = 0;
};

// Usage collection from the AI tools' transcripts.
class Usage {
 public:
  virtual ~Usage() = default;
  // transcripts::usage_thread_main
  virtual void usage_thread_main(const ThreadEnv& env) = 0;
};

// The hook bridge and the local OTLP receiver.
class Bridge {
 public:
  virtual ~Bridge() = default;
  // hook_bridge::run
  virtual void run_hook_bridge(const ThreadEnv& env) = 0;
  // otlp::run_receiver
  virtual void run_otlp_receiver(const ThreadEnv& env) = 0;
};

// Device sync and managed settings.
class Settings {
 public:
  virtual ~Settings() = default;
  // Whether the settings client's pending-settings state holds at least one change (the
  // state is created empty on first use).
  virtual bool has_pending_changes() = 0;
  // settings_client::push_pending; never called while the pending state is locked.
  virtual void push_pending() = 0;
  // settings_native::apply_locked_values
  virtual void apply_locked_values(lib::App& app) = 0;
  // settings_native::apply_at_first_start
  virtual void apply_at_first_start(lib::App& app) = 0;
  // device_sync::run_thread: runs the sync loop for the life of the process.
  virtual void run_device_sync(const std::string& functions_url, std::function<base::Json()> status_provider,
                               const ThreadEnv& env) = 0;
};

// OS activity, enforcement, detection, power and the AI app catalogue they use.
class Sensors {
 public:
  virtual ~Sensors() = default;
  // catalog::load_embedded_index, then hooks_ffi::init_sensors with it and `policy_word`
  // (lowest byte: inactive flag; bits 24-31: mode, 3 unenrolled, 4 enrolled without policy).
  // Starts the clipboard observer once per process.
  virtual void init_sensors(std::uint32_t policy_word) = 0;
  // hooks_ffi::policy_levels
  virtual std::uint32_t policy_levels() = 0;
  // Fills the block dialog's application slot; a second handle is dropped.
  virtual void set_block_dialog_app(lib::App& app) = 0;
  // Creates the detection state once (with hooks_ffi::on_app_event) and runs
  // platform::windows::detection::initial_sweep on it. Start-up raises the first-sweep
  // flag (lib::first_sweep_flag) around the call.
  virtual void initial_sweep() = 0;
  // os_activity::spawn_watcher_once
  virtual void start_os_activity_once() = 0;
  // platform::windows::power::start_observer (at most once per process)
  virtual void start_power_observer() = 0;
  // hooks_ffi::rescan_installed_apps
  virtual void rescan_installed_apps() = 0;
  // power::set_phase: 0 awake, 1 sleep-announced, 2 dark-wake, 3 quitting.
  virtual void set_power_phase(int phase) = 0;
  // power::wait_refresh_idle: true when no token refresh is in flight (any more).
  virtual bool wait_refresh_idle(std::int64_t seconds) = 0;
  // os_activity::flush_session_activity (1 at exit)
  virtual void flush_session_activity(int at_exit) = 0;
};

// AI tool and asset inventory, and the product's links.
class Inventory {
 public:
  virtual ~Inventory() = default;
  // cli_scan::spawn_scan_thread_once
  virtual void spawn_cli_scan_thread_once() = 0;
  // links::url_for
  virtual std::string url_for(std::string_view base, std::string_view link_id) = 0;
  // inventory::tool_install_locations: one byte about the install and configuration
  // locations of the AI command-line tool that `tool` selects.
  virtual std::uint8_t tool_install_locations(std::uint8_t tool) = 0;
};

// Windows, tray, menus and updater.
class Ui {
 public:
  virtual ~Ui() = default;
  // window_chrome::apply_window_look on the window "main"
  virtual void apply_window_look(lib::App& app, std::string_view window) = 0;
  // webview_diag::install_failure_handler on the window "main"
  virtual void install_failure_handler(lib::App& app, std::string_view window) = 0;
  // app_menu::on_menu_event ("app_quit" exits with code 0)
  virtual void on_menu_event(lib::App& app, std::string_view item_id) = 0;
  // tray::update_row_text with no update information
  virtual std::string update_row_text() = 0;
  // The tray's menu handler ("quit" exits with code 0) and click handler.
  virtual void on_tray_menu_event(lib::App& app, std::string_view item_id) = 0;
  virtual void on_tray_click(lib::App& app) = 0;
  // app_menu::refresh_tray_menu: rebuilds the tray menu in its full form.
  virtual base::Status refresh_tray_menu(lib::App& app) = 0;
  // update::check_loop and update::idle_relaunch_loop, thread bodies.
  virtual void run_update_check_loop(lib::App& app, const ThreadEnv& env) = 0;
  virtual void run_idle_relaunch_loop(lib::App& app, const ThreadEnv& env) = 0;
};

// The generated application context.
class Context {
 public:
  virtual ~Context() = default;
  // lib::generated_context: runs on a thread with an 8 MiB stack; an error stands for a
  // failed creation.
  virtual base::Status generated_context() = 0;
};

struct Services {
  std::shared_ptr<Integration> integration;
  std::shared_ptr<Session> session;
  std::shared_ptr<Token> token;
  std::shared_ptr<Delivery> delivery;
  std::shared_ptr<Usage> usage;
  std::shared_ptr<Bridge> bridge;
  std::shared_ptr<Settings> settings;
  std::shared_ptr<Sensors> sensors;
  std::shared_ptr<Inventory> inventory;
  std::shared_ptr<Ui> ui;
  std::shared_ptr<Context> context;
};

}  // namespace services
