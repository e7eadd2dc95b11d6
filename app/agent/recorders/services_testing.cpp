#include "app/agent/recorders/services_testing.h"

#include <algorithm>

#include "app/agent/modes/cli_modes.h"
#include "app/agent/state/app.h"
#include "core/links/links.h"

namespace services {

void CallJournal::record(std::string entry) {
  std::lock_guard lock(mu_);
  entries_.push_back(std::move(entry));
}

std::vector<std::string> CallJournal::entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

std::size_t CallJournal::count(std::string_view entry) const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(std::count(entries_.begin(), entries_.end(), entry));
}

std::size_t CallJournal::count_prefix(std::string_view prefix) const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const std::string& e) {
    return e.size() >= prefix.size() && std::string_view(e).substr(0, prefix.size()) == prefix;
  }));
}

void CallJournal::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

namespace {

struct Base {
  Base(std::shared_ptr<CallJournal> j, std::shared_ptr<Knobs> k) : journal(std::move(j)), knobs(std::move(k)) {}
  void rec(std::string e) const { journal->record(std::move(e)); }
  std::shared_ptr<CallJournal> journal;
  std::shared_ptr<Knobs> knobs;
};

class StandInIntegration final : public Integration, Base {
 public:
  using Base::Base;
  int run_elevated_mode(std::span<const std::string> args) override {
    rec("hook_exe_trust::run_elevated_mode");
    if (!cli_modes::parse_elevated_flag(args)) return 64;
    return knobs->elevated ? 1 : 77;
  }
  int cleanup_and_register(std::span<const std::string> args) override {
    rec("autostart::cleanup_and_register");
    return cli_modes::parse_uninstall_cleanup_flag(args) ? 1 : 64;
  }
  int register_machine_host(std::span<const std::string> args) override {
    rec("native_messaging::register");
    if (!cli_modes::parse_machine_registration_flag(args)) return 64;
    return knobs->elevated ? 1 : 77;
  }
  bool is_host_launch(std::span<const std::string>) override {
    rec("native_messaging::is_host_launch");
    return knobs->host_launch;
  }
  void host_loop() override { rec("native_messaging::host_loop"); }
  void ensure_registered() override { rec("native_messaging::ensure_registered"); }
  void remove_legacy_app() override { rec("legacy_app::remove"); }
  void install_or_uninstall_shims(const ThreadEnv&) override { rec("shims::install_or_uninstall"); }
};

class StandInSession final : public Session, Base {
 public:
  using Base::Base;
  void ensure_cache() override { rec("session::ensure_cache"); }
  bool is_enrolled() override {
    rec("session::is_enrolled");
    return knobs->enrolled;
  }
  std::optional<std::string> functions_url() override {
    rec("session::functions_url");
    std::lock_guard lock(knobs->mu);
    return knobs->functions_url;
  }
  SessionReadState read_state() override {
    rec("session::read_state");
    return static_cast<SessionReadState>(knobs->read_state.load());
  }
  void load_at_start() override {
    rec("session::load_at_start");
    if (knobs->enrolled_after_load) {
      knobs->enrolled = true;
      knobs->read_state = static_cast<int>(SessionReadState::found);
    }
  }
  void queue_app_discovery_at_start() override { rec("session::queue_app_discovery_at_start"); }
  std::optional<std::string> access_token() override {
    rec("session::access_token");
    return std::nullopt;
  }
  void restore_stored_policy() override { rec("session::restore_stored_policy"); }
};

class StandInToken final : public Token, Base {
 public:
  using Base::Base;
  void run_lifecycle(const std::string& url, const ThreadEnv&) override { rec("token::run_lifecycle " + url); }
  void persist_pending_pair_at_exit() override { rec("token::persist_pending_pair_at_exit"); }
};

class StandInDelivery final : public Delivery, Base {
 public:
  using Base::Base;
  void run_legacy_sender(const std::string& url, const ThreadEnv&) override { rec("ingest::run_sender " + url); }
  void run_event_sender(const std::string& url, const ThreadEnv&) override { rec("rdl::run_sender " + url); }
  void write_snapshot_now() override { rec("rdl::write_snapshot_now"); }
};

class StandInUsage final : public Usage, Base {
 public:
  using Base::Base;
  void usage_thread_main(const ThreadEnv&) override { rec("transcripts::usage_thread_main"); }
};

class StandInBridge final : public Bridge, Base {
 public:
  using Base::Base;
  void run_hook_bridge(const ThreadEnv&) override { rec("hook_bridge::run"); }
  void run_otlp_receiver(const ThreadEnv&) override { rec("otlp::run_receiver"); }
};

class StandInSettings final : public Settings, Base {
 public:
  using Base::Base;
  bool has_pending_changes() override {
    rec("settings_client::has_pending_changes");
    return knobs->pending_settings;
  }
  void push_pending() override { rec("settings_client::push_pending"); }
  void apply_locked_values(lib::App&) override { rec("settings_native::apply_locked_values"); }
  void apply_at_first_start(lib::App&) override { rec("settings_native::apply_at_first_start"); }
  void run_device_sync(const std::string& url, std::function<base::Json()>, const ThreadEnv&) override {
    rec("device_sync::run_thread " + url);
  }
};

class StandInSensors final : public Sensors, Base {
 public:
  using Base::Base;
  void init_sensors(std::uint32_t word) override {
    rec("catalog::load_embedded_index");
    rec("hooks_ffi::init_sensors " + std::to_string(word));
  }
  std::uint32_t policy_levels() override {
    rec("hooks_ffi::policy_levels");
    return knobs->policy_word;
  }
  void set_block_dialog_app(lib::App&) override { rec("hooks_ffi::set_block_dialog_app"); }
  void initial_sweep() override {
    rec(std::string("detection::initial_sweep first_sweep=") + (lib::first_sweep_flag().load() ? "1" : "0"));
  }
  void start_os_activity_once() override { rec("os_activity::spawn_watcher_once"); }
  void start_power_observer() override { rec("power::start_observer"); }
  void rescan_installed_apps() override { rec("hooks_ffi::rescan_installed_apps"); }
  void set_power_phase(int phase) override { rec("power::set_phase " + std::to_string(phase)); }
  bool wait_refresh_idle(std::int64_t seconds) override {
    rec("power::wait_refresh_idle " + std::to_string(seconds));
    return knobs->refresh_idle;
  }
  void flush_session_activity(int at_exit) override {
    rec("os_activity::flush_session_activity " + std::to_string(at_exit));
  }
};

class StandInInventory final : public Inventory, Base {
 public:
  using Base::Base;
  void spawn_cli_scan_thread_once() override { rec("cli_scan::spawn_scan_thread_once"); }
  std::string url_for(std::string_view base, std::string_view link_id) override {
    rec("links::url_for " + std::string(link_id));
    return links::url_for(base, link_id);
  }
  std::uint8_t tool_install_locations(std::uint8_t tool) override {
    rec("inventory::tool_install_locations " + std::to_string(tool));
    return 0;
  }
};

class StandInUi final : public Ui, Base {
 public:
  using Base::Base;
  void apply_window_look(lib::App&, std::string_view w) override { rec("window_chrome::apply_window_look " + std::string(w)); }
  void install_failure_handler(lib::App&, std::string_view w) override {
    rec("webview_diag::install_failure_handler " + std::string(w));
  }
  void on_menu_event(lib::App& app, std::string_view id) override {
    rec("app_menu::on_menu_event " + std::string(id));
    if (id == "app_quit") app.shell().request_exit(0);
  }
  std::string update_row_text() override {
    rec("tray::update_row_text");
    return std::string(lib::kProductName) + " " + std::string(lib::kAppVersion) + " · up to date · aktuell";
  }
  void on_tray_menu_event(lib::App& app, std::string_view id) override {
    rec("tray::on_menu_event " + std::string(id));
    if (id == "quit") app.shell().request_exit(0);
  }
  void on_tray_click(lib::App&) override { rec("tray::on_icon_event"); }
  base::Status refresh_tray_menu(lib::App&) override {
    rec("app_menu::refresh_tray_menu");
    std::lock_guard lock(knobs->mu);
    if (knobs->refresh_tray_menu_error) return base::fail(*knobs->refresh_tray_menu_error);
    return {};
  }
  void run_update_check_loop(lib::App&, const ThreadEnv&) override { rec("update::check_loop"); }
  void run_idle_relaunch_loop(lib::App&, const ThreadEnv&) override { rec("update::idle_relaunch_loop"); }
};

class StandInContext final : public Context, Base {
 public:
  using Base::Base;
  base::Status generated_context() override {
    rec("lib::generated_context");
    std::lock_guard lock(knobs->mu);
    if (knobs->context_error) return base::fail(*knobs->context_error);
    return {};
  }
};

}  // namespace

StandIns make_stand_ins() {
  StandIns s;
  s.journal = std::make_shared<CallJournal>();
  s.knobs = std::make_shared<Knobs>();
  auto& j = s.journal;
  auto& k = s.knobs;
  s.services.integration = std::make_shared<StandInIntegration>(j, k);
  s.services.session = std::make_shared<StandInSession>(j, k);
  s.services.token = std::make_shared<StandInToken>(j, k);
  s.services.delivery = std::make_shared<StandInDelivery>(j, k);
  s.services.usage = std::make_shared<StandInUsage>(j, k);
  s.services.bridge = std::make_shared<StandInBridge>(j, k);
  s.services.settings = std::make_shared<StandInSettings>(j, k);
  s.services.sensors = std::make_shared<StandInSensors>(j, k);
  s.services.inventory = std::make_shared<StandInInventory>(j, k);
  s.services.ui = std::make_shared<StandInUi>(j, k);
  s.services.context = std::make_shared<StandInContext>(j, k);
  return s;
}

}  // namespace services
