#include "app/agent/services/not_served.h"

#include <mutex>
#include <set>
#include <string>

#include "core/logging/logging.h"

namespace services::not_served {
namespace {

constexpr std::string_view kTarget = "tarvik_desktop_lib::services";

class Integration final : public services::Integration {
 public:
  int run_elevated_mode(std::span<const std::string>) override { return refuse("hook_exe_trust::run_elevated_mode"); }
  int cleanup_and_register(std::span<const std::string>) override {
    return refuse("autostart::cleanup_and_register");
  }
  int register_machine_host(std::span<const std::string>) override { return refuse("native_messaging::register"); }
  bool is_host_launch(std::span<const std::string>) override {
    note("native_messaging::is_host_launch");
    return false;
  }
  void host_loop() override { note("native_messaging::host_loop"); }
  void ensure_registered() override { note("native_messaging::ensure_registered"); }
  void remove_legacy_app() override { note("legacy_app::remove"); }
  void install_or_uninstall_shims(const ThreadEnv&) override { note("shims::install_or_uninstall"); }

 private:
  static int refuse(std::string_view what) {
    note(what);
    return 1;
  }
};

class Session final : public services::Session {
 public:
  void ensure_cache() override { note("session::ensure_cache"); }
  bool is_enrolled() override {
    note("session::is_enrolled");
    return false;
  }
  std::optional<std::string> functions_url() override {
    note("session::functions_url");
    return std::nullopt;
  }
  SessionReadState read_state() override {
    note("session::read_state");
    return SessionReadState::not_found;
  }
  void load_at_start() override { note("session::load_at_start"); }
  void queue_app_discovery_at_start() override { note("session::queue_app_discovery_at_start"); }
  std::optional<std::string> access_token() override {
    note("session::access_token");
    return std::nullopt;
  }
  void restore_stored_policy() override { note("session::restore_stored_policy"); }
};

class Token final : public services::Token {
 public:
  void run_lifecycle(const std::string&, const ThreadEnv&) override { note("token::run_lifecycle"); }
  void persist_pending_pair_at_exit() override { note("token::persist_pending_pair_at_exit"); }
};

class Delivery final : public services::Delivery {
 public:
  void run_legacy_sender(const std::string&, const ThreadEnv&) override { note("ingest::run_sender"); }
  void run_event_sender(const std::string&, const ThreadEnv&) override { note("rdl::run_sender"); }
  void write_snapshot_now() override { note("rdl::write_snapshot_now"); }
};

class Usage final : public services::Usage {
 public:
  void usage_thread_main(const ThreadEnv&) override { note("transcripts::usage_thread_main"); }
};

class Bridge final : public services::Bridge {
 public:
  void run_hook_bridge(const ThreadEnv&) override { note("hook_bridge::run"); }
  void run_otlp_receiver(const ThreadEnv&) override { note("otlp::run_receiver"); }
};

class Settings final : public services::Settings {
 public:
  bool has_pending_changes() override {
    note("settings_client::has_pending_changes");
    return false;
  }
  void push_pending() override { note("settings_client::push_pending"); }
  void apply_locked_values(lib::App&) override { note("settings_native::apply_locked_values"); }
  void apply_at_first_start(lib::App&) override { note("settings_native::apply_at_first_start"); }
  void run_device_sync(const std::string&, std::function<base::Json()>, const ThreadEnv&) override {
    note("device_sync::run_thread");
  }
};

class Sensors final : public services::Sensors {
 public:
  void init_sensors(std::uint32_t) override { note("hooks_ffi::init_sensors"); }
  std::uint32_t policy_levels() override {
    note("hooks_ffi::policy_levels");
    return kNotServedPolicyWord;
  }
  void set_block_dialog_app(lib::App&) override { note("hooks_ffi::set_block_dialog_app"); }
  void initial_sweep() override { note("detection::initial_sweep"); }
  void start_os_activity_once() override { note("os_activity::spawn_watcher_once"); }
  void start_power_observer() override { note("power::start_observer"); }
  void rescan_installed_apps() override { note("hooks_ffi::rescan_installed_apps"); }
  void set_power_phase(int) override { note("power::set_phase"); }
  bool wait_refresh_idle(std::int64_t) override {
    note("power::wait_refresh_idle");
    return true;
  }
  void flush_session_activity(int) override { note("os_activity::flush_session_activity"); }
};

class Inventory final : public services::Inventory {
 public:
  void spawn_cli_scan_thread_once() override { note("cli_scan::spawn_scan_thread_once"); }
  std::string url_for(std::string_view, std::string_view) override {
    note("links::url_for");
    return {};
  }
  std::uint8_t tool_install_locations(std::uint8_t) override {
    note("inventory::tool_install_locations");
    return 0;
  }
};

class Ui final : public services::Ui {
 public:
  void apply_window_look(lib::App&, std::string_view) override { note("window_chrome::apply_window_look"); }
  void install_failure_handler(lib::App&, std::string_view) override { note("webview_diag::install_failure_handler"); }
  void on_menu_event(lib::App&, std::string_view) override { note("app_menu::on_menu_event"); }
  std::string update_row_text() override {
    note("tray::update_row_text");
    return {};
  }
  void on_tray_menu_event(lib::App&, std::string_view) override { note("tray::on_menu_event"); }
  void on_tray_click(lib::App&) override { note("tray::on_icon_event"); }
  base::Status refresh_tray_menu(lib::App&) override {
    note("app_menu::refresh_tray_menu");
    return base::fail(std::string(kNotServedText));
  }
  void run_update_check_loop(lib::App&, const ThreadEnv&) override { note("update::check_loop"); }
  void run_idle_relaunch_loop(lib::App&, const ThreadEnv&) override { note("update::idle_relaunch_loop"); }
};

class Context final : public services::Context {
 public:
  base::Status generated_context() override {
    note("lib::generated_context");
    return base::fail(std::string(kNotServedText));
  }
};

}  // namespace

void note(std::string_view what) {
  static std::mutex mu;
  static std::set<std::string, std::less<>> noted;
  {
    std::lock_guard lock(mu);
    if (noted.contains(what)) return;
    noted.emplace(what);
  }
  // "module.operation": "session::…" would read as a credential to the log's redaction.
  std::string name;
  for (std::size_t i = 0; i < what.size(); ++i) {
    if (what.compare(i, 2, "::") == 0) {
      name += '.';
      ++i;
    } else {
      name += what[i];
    }
  }
  logging::warn(kTarget, "not served: " + name + " is " + std::string(kNotServedText));
}

Services services() {
  Services s;
  s.integration = std::make_shared<Integration>();
  s.session = std::make_shared<Session>();
  s.token = std::make_shared<Token>();
  s.delivery = std::make_shared<Delivery>();
  s.usage = std::make_shared<Usage>();
  s.bridge = std::make_shared<Bridge>();
  s.settings = std::make_shared<Settings>();
  s.sensors = std::make_shared<Sensors>();
  s.inventory = std::make_shared<Inventory>();
  s.ui = std::make_shared<Ui>();
  s.context = std::make_shared<Context>();
  return s;
}

}  // namespace services::not_served
