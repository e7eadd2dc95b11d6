#include "app/agent/update_wiring/update_wiring.h"

#include <cstdlib>

#include "app/account/settings/store.h"
#include "app/agent/config/config.h"
#include "app/agent/state/app.h"
#include "app/agent/windowed/windowed.h"
#include "app/observe/hooks_ffi/hooks_ffi.h"
#include "app/observe/power/power.h"
#include "app/ui/context/context.h"
#include "app/ui/tray/tray.h"
#include "core/catalog/catalog.h"
#include "core/logging/logging.h"
#include "platform/file_info.h"
#include "platform/idle_source.h"
#include "platform/process.h"
#include "platform/window_system.h"

namespace update_wiring {
namespace {

namespace fs = std::filesystem;

// The running program's file as it was at its first use (start-up): once an update has
// exchanged the install folder, the kernel's name of the running image is the old
// folder's new name.
const std::optional<fs::path>& start_executable() {
  static const std::optional<fs::path> exe =
      platform::process::process_image_path(platform::process::current_process_id());
  return exe;
}

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// The desktop sources, opened at their first use; none without a display.
class DesktopProbes {
 public:
  std::optional<platform::desktop::InputTicks> idle() {
    std::lock_guard lock(mu_);
    if (!idle_tried_) {
      idle_tried_ = true;
      auto s = platform::desktop::open_idle_source();
      if (s) idle_ = std::move(*s);
      else logging::info(update::kLogTarget, "update: no idle time for the relaunch (" + s.error().message + ")");
    }
    return idle_ ? idle_->read() : std::nullopt;
  }
  std::optional<std::uint32_t> foreground() {
    std::lock_guard lock(mu_);
    if (!windows_tried_) {
      windows_tried_ = true;
      auto w = platform::desktop::open_window_system(platform::process::current_process_id());
      if (w) windows_ = std::move(*w);
    }
    if (!windows_) return std::nullopt;
    (void)windows_->take_changes();
    return windows_->foreground_pid();
  }

 private:
  std::mutex mu_;
  bool idle_tried_ = false, windows_tried_ = false;
  std::unique_ptr<platform::desktop::IdleSource> idle_;
  std::unique_ptr<platform::desktop::WindowSystem> windows_;
};

bool is_catalogued_ai_app(std::uint32_t pid) {
  const auto desc = platform::windows::file_info::describe_process(pid);
  if (!desc) return false;
  // The sensors' catalogue, only once they have created it.
  const auto index = hooks_ffi::catalog_snapshot();
  if (!index) return false;
  std::optional<std::string_view> publisher;
  if (desc->identity_publisher) publisher = *desc->identity_publisher;
  return catalog::is_match(catalog::find_app_by_name_and_publisher(*index, desc->identity_name, publisher));
}

class UpdaterWindows final : public commands::Windows {
 public:
  UpdaterWindows(std::shared_ptr<commands::Windows> rest, lib::App& app) : rest_(std::move(rest)), app_(app) {}

  std::string get_update_info() override { return updater().get_update_info(); }
  void check_updates_now() override { updater().check_updates_now(); }
  base::Status install_update() override { return updater().install_update(); }
  void close_settings() override { rest_->close_settings(); }
  base::Status set_settings_title(const std::string& t) override { return rest_->set_settings_title(t); }
  void set_app_menu_language(const std::string& l) override { rest_->set_app_menu_language(l); }
  base::Status set_window_theme(std::string_view w, const std::string& p) override { return rest_->set_window_theme(w, p); }
  base::Status open_settings_window(const std::optional<std::string>& s) override { return rest_->open_settings_window(s); }
  std::expected<std::string, std::string> set_native_setting(const std::string& k, const base::Json& v,
                                                             const std::optional<std::string>& h) override {
    return rest_->set_native_setting(k, v, h);
  }
  void refresh_status_row(const commands::AgentStatus& s) override { rest_->refresh_status_row(s); }

 private:
  // Made at the first command: the command handler exists before the application
  // context that the settings come from.
  update::Updater& updater() {
    std::lock_guard lock(mu_);
    if (!updater_) {
      const update::Settings s = process_settings();
      updater_ = std::make_unique<update::Updater>(app_.update_state(), s, app_ports(app_, s));
    }
    return *updater_;
  }

  std::shared_ptr<commands::Windows> rest_;
  lib::App& app_;
  std::mutex mu_;
  std::unique_ptr<update::Updater> updater_;
};

class UpdaterUi final : public services::Ui {
 public:
  explicit UpdaterUi(std::shared_ptr<services::Ui> rest) : rest_(std::move(rest)) {}
  void apply_window_look(lib::App& a, std::string_view w) override { rest_->apply_window_look(a, w); }
  void install_failure_handler(lib::App& a, std::string_view w) override { rest_->install_failure_handler(a, w); }
  void on_menu_event(lib::App& a, std::string_view id) override {
    rest_->on_menu_event(a, id);
    if (id == "app_check_updates") tray_updater(a).check_updates_now();  // app_menu::check_task
  }
  std::string update_row_text() override {
    return tray::update_row_text(std::nullopt, std::nullopt, lib::kProductName, lib::kAppVersion);
  }
  void on_tray_menu_event(lib::App& a, std::string_view id) override {
    rest_->on_tray_menu_event(a, id);
    if (id == "update") {
      // lib::tray_install_task: a failure is only logged.
      update::Updater& u = tray_updater(a);
      u.spawn([&u] {
        if (auto st = u.install_update(); !st)
          logging::warn(lib::kLogTarget, "update install failed: " + st.error().message);
      });
    } else if (id == "check_updates") {
      tray_updater(a).check_updates_now();  // lib::tray_check_task; its result is dropped
    }
  }
  void on_tray_click(lib::App& a) override { rest_->on_tray_click(a); }
  base::Status refresh_tray_menu(lib::App& a) override { return rest_->refresh_tray_menu(a); }
  void run_update_check_loop(lib::App& app, const services::ThreadEnv& env) override {
    const update::Settings s = process_settings();
    update::Updater u(app.update_state(), s, app_ports(app, s));
    u.check_loop(env);
  }
  void run_idle_relaunch_loop(lib::App& app, const services::ThreadEnv& env) override {
    const update::Settings s = process_settings();
    update::Updater u(app.update_state(), s, app_ports(app, s));
    u.idle_relaunch_loop(env);
  }

 private:
  // The updater of the menus' tasks, made at the first menu event of the application.
  update::Updater& tray_updater(lib::App& app) {
    std::lock_guard lock(mu_);
    if (!tray_updater_ || tray_app_ != &app) {
      const update::Settings s = process_settings();
      tray_updater_ = std::make_unique<update::Updater>(app.update_state(), s, app_ports(app, s));
      tray_app_ = &app;
    }
    return *tray_updater_;
  }

  std::shared_ptr<services::Ui> rest_;
  std::mutex mu_;
  lib::App* tray_app_ = nullptr;
  std::unique_ptr<update::Updater> tray_updater_;
};

}  // namespace

update::Settings settings_for(const lib::AppContext* context, bool development, const Getenv& getenv) {
  update::Settings s;
  s.running_version = context ? context->version() : std::string(lib::kAppVersion);
  if (context) {
    if (auto c = context->component("updater")) {
      if (const base::Json* e = base::find_member(*c, "endpoints"); e && e->is_array())
        for (const auto& v : *e)
          if (v.is_string()) s.endpoints.push_back(v.get<std::string>());
      if (const std::string* k = base::find_string(*c, "pubkey")) s.pubkey = *k;
    }
  }
  if (development) {
    if (auto url = getenv("TARVIK_UPDATE_FEED_URL")) s.endpoints = {*url};
    if (auto key = getenv("TARVIK_UPDATE_PUBKEY")) s.pubkey = *key;
    s.allow_loopback_http = true;
  }
  if (const auto& exe = start_executable()) {
    s.install_dir = exe->parent_path();
    s.required_programs = {exe->filename().string()};
    s.required_files = {windowed::kModuleFile};
  }
  return s;
}

update::Settings process_settings() {
  return settings_for(lib::current(), app_config::development_switch(), env_value);
}

void refresh_update_row(lib::App& app, update::InstallScope scope, std::string_view running_version) {
  tray::refresh_update_row(app.shell(), app.tray_rows(), app.update_state(), scope, lib::kProductName, running_version);
}

update::Ports app_ports(lib::App& app, const update::Settings& settings) {
  update::Ports p;
  p.executable = [] { return start_executable(); };
  const std::string version = settings.running_version;
  p.refresh_tray_row = [&app, version] {
    const auto scope = app.update_state().install_scope([] { return update::InstallScope::PerUser; });
    refresh_update_row(app, scope, version);
  };
  p.emit_check = [&app](const base::Json& payload) { app.shell().emit("tarvik://update-check", payload); };
  p.restart = [&app] { app.shell().request_restart(); };
  p.auto_update = [] { return settings::auto_update_effective(); };
  p.take_wake = [] { return power::process().take_resumed(); };
  auto probes = std::make_shared<DesktopProbes>();
  p.idle = [probes] { return probes->idle(); };
  p.foreground_pid = [probes] { return probes->foreground(); };
  p.is_ai_app = is_catalogued_ai_app;
  return p;
}

std::shared_ptr<commands::Windows> with_updater(std::shared_ptr<commands::Windows> rest, lib::App& app) {
  return std::make_shared<UpdaterWindows>(std::move(rest), app);
}

std::shared_ptr<services::Ui> with_updater(std::shared_ptr<services::Ui> rest) {
  return std::make_shared<UpdaterUi>(std::move(rest));
}

}  // namespace update_wiring
