#include "app/agent/shell_wiring/shell_wiring.h"

#include <thread>

#include "app/account/device_sync/sync_state.h"
#include "app/account/enrollment/browser.h"
#include "app/agent/startup/tray_menu.h"
#include "app/agent/state/app.h"
#include "app/ui/context/context.h"
#include "app/ui/tray/tray.h"
#include "base/json.h"
#include "core/logging/logging.h"

namespace shell_wiring {
namespace {

class ShellUi final : public services::Ui {
 public:
  explicit ShellUi(std::shared_ptr<Parts> parts) : parts_(std::move(parts)) {}

  void apply_window_look(lib::App& app, std::string_view window) override {
    parts_->bind(app);
    parts_->look().apply_window_look(window);
  }
  void install_failure_handler(lib::App& app, std::string_view window) override {
    parts_->bind(app);
    if (auto* d = parts_->diagnostics()) d->install_failure_handler(window);
  }
  void on_menu_event(lib::App& app, std::string_view item_id) override {
    parts_->bind(app);
    switch (app_menu::menu_action(item_id)) {
      case app_menu::MenuAction::open_settings:
        if (auto* s = parts_->settings()) s->show(std::nullopt);
        break;
      case app_menu::MenuAction::check_updates:
        // The check itself is the updater's (update_wiring).
        lib::show_main_window(app.shell());
        break;
      case app_menu::MenuAction::quit:
        app.shell().request_exit(0);
        break;
      case app_menu::MenuAction::none:
        break;
    }
  }
  std::string update_row_text() override {
    return tray::update_row_text(std::nullopt, std::nullopt, lib::kProductName, lib::kAppVersion);
  }
  void on_tray_menu_event(lib::App& app, std::string_view item_id) override {
    parts_->bind(app);
    switch (tray::menu_action(item_id)) {
      case tray::MenuAction::show_main:
        lib::show_main_window(app.shell());
        break;
      case tray::MenuAction::open_console: {
        const std::string url = app.services().inventory->url_for(lib::kSupportSiteBase, "tray-open-console");
        parts_->spawn([url] {
          if (auto st = enrollment::open_in_browser(url); !st)
            logging::warn(lib::kLogTarget, "could not open a page in the browser: " + st.error().message);
        });
        break;
      }
      case tray::MenuAction::open_settings:
        if (auto* s = parts_->settings()) s->show(std::nullopt);
        break;
      case tray::MenuAction::check_updates:
        // The check itself is the updater's (update_wiring).
        lib::show_main_window(app.shell());
        break;
      case tray::MenuAction::quit:
        app.shell().request_exit(0);
        break;
      case tray::MenuAction::install_update:  // the updater's (update_wiring)
      case tray::MenuAction::none:
        break;
    }
  }
  void on_tray_click(lib::App& app) override { lib::show_main_window(app.shell()); }
  base::Status refresh_tray_menu(lib::App& app) override {
    parts_->bind(app);
    if (auto st = app_menu::install_app_menu(app.shell(), parts_->menu_state(), lib::tray_menu::about_info(app)); !st)
      return st;
    parts_->run_after_setup(app);
    // The deep-link handler is subscribed from here on; links of the start go to it now.
    auto held = parts_->take_links();
    if (!held.empty()) {
      if (auto* s = parts_->settings()) s->on_deep_link(deep_link_payload(held));
    }
    return {};
  }
  void run_update_check_loop(lib::App&, const services::ThreadEnv&) override {}
  void run_idle_relaunch_loop(lib::App&, const services::ThreadEnv&) override {}

 private:
  std::shared_ptr<Parts> parts_;
};

class ShellWindows final : public commands::Windows {
 public:
  ShellWindows(std::shared_ptr<commands::Windows> rest, lib::App& app, std::shared_ptr<Parts> parts)
      : rest_(std::move(rest)), app_(app), parts_(std::move(parts)) {
    parts_->bind(app_);
  }

  std::string get_update_info() override { return rest_->get_update_info(); }
  void check_updates_now() override { rest_->check_updates_now(); }
  base::Status install_update() override { return rest_->install_update(); }
  void close_settings() override {
    if (auto* s = parts_->settings()) s->close();
  }
  base::Status set_settings_title(const std::string& title) override {
    auto* s = parts_->settings();
    if (!s) return base::fail("the settings window is not available");
    return s->set_title(title);
  }
  void set_app_menu_language(const std::string& lang) override {
    app_menu::set_language(app_.shell(), parts_->menu_state(), lang);
  }
  base::Status set_window_theme(std::string_view window, const std::string& pref) override {
    return window_chrome::parse_theme_pref(app_.shell(), window, pref);
  }
  base::Status open_settings_window(const std::optional<std::string>& section) override {
    std::optional<settings_window::SettingsSection> target;
    if (section && !section->empty()) {
      target = settings_window::section_from_name(*section);
      if (!target) return base::fail("unknown settings section");
    }
    auto* s = parts_->settings();
    if (!s) return base::fail("the settings window is not available");
    return s->open_window(target);
  }
  std::expected<std::string, std::string> set_native_setting(const std::string& key, const base::Json& value,
                                                             const std::optional<std::string>& hint) override {
    return rest_->set_native_setting(key, value, hint);
  }
  void refresh_status_row(const commands::AgentStatus& status) override {
    const bool sync_error = device_sync::process_state().with(
        [](const device_sync::SyncState& s) { return s.last_error.has_value(); });
    tray::refresh_status_row(app_.shell(), app_.tray_rows(), static_cast<tray::Coverage>(status.coverage),
                             sync_error);
  }

 private:
  std::shared_ptr<commands::Windows> rest_;
  lib::App& app_;
  std::shared_ptr<Parts> parts_;
};

}  // namespace

Parts::~Parts() {
  std::unique_lock lock(tasks_mu_);
  tasks_cv_.wait(lock, [this] { return tasks_ == 0; });
}

void Parts::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(tasks_mu_);
    ++tasks_;
  }
  std::thread([this, task = std::move(task)] {
    try {
      task();
    } catch (...) {
      logging::warn(lib::kLogTarget, "window task: an exception left the task");
    }
    std::lock_guard lock(tasks_mu_);
    --tasks_;
    tasks_cv_.notify_all();
  }).detach();
}

void Parts::bind(lib::App& app) {
  std::lock_guard lock(mu_);
  if (app_) return;
  app_ = &app;
  diagnostics_ = std::make_unique<webview_diag::Diagnostics>(app.shell());
  if (app.state_dir())
    window_state_ = std::make_unique<WindowStateKeeper>(app.shell(), *app.state_dir() / std::string(kWindowStateFile));
  settings_window::SettingsWindows::Options o;
  o.spawn = [this](std::function<void()> task) { spawn(std::move(task)); };
  // A new settings window gets the main window's look and failure handler.
  o.on_created = [this](platform::shell::Shell&, std::string_view label) {
    track_window(label);
    look_.apply_window_look(label);
    if (auto* d = diagnostics()) d->install_failure_handler(label);
  };
  settings_ = std::make_unique<settings_window::SettingsWindows>(app.shell(), std::move(o));
}

void Parts::track_window(std::string_view label) {
  WindowStateKeeper* keeper = nullptr;
  {
    std::lock_guard lock(mu_);
    keeper = window_state_.get();
  }
  if (keeper) keeper->track(label);
}

void Parts::save_windows() {
  WindowStateKeeper* keeper = nullptr;
  {
    std::lock_guard lock(mu_);
    keeper = window_state_.get();
  }
  if (keeper) keeper->save();
}

settings_window::SettingsWindows* Parts::settings() {
  std::lock_guard lock(mu_);
  return settings_.get();
}

webview_diag::Diagnostics* Parts::diagnostics() {
  std::lock_guard lock(mu_);
  return diagnostics_.get();
}

lib::App* Parts::app() {
  std::lock_guard lock(mu_);
  return app_;
}

bool Parts::hold_until_open(std::vector<std::string>& urls) {
  std::lock_guard lock(mu_);
  if (links_open_) return false;
  for (auto& u : urls) held_links_.push_back(std::move(u));
  urls.clear();
  return true;
}

std::vector<std::string> Parts::take_links() {
  std::lock_guard lock(mu_);
  links_open_ = true;
  return std::exchange(held_links_, {});
}

void Parts::set_after_setup(std::function<void(lib::App&, Parts&)> step) {
  std::lock_guard lock(mu_);
  after_setup_ = std::move(step);
}

void Parts::run_after_setup(lib::App& app) {
  std::function<void(lib::App&, Parts&)> step;
  {
    std::lock_guard lock(mu_);
    step = std::exchange(after_setup_, nullptr);
  }
  if (step) step(app, *this);
}

std::string deep_link_payload(const std::vector<std::string>& urls) {
  base::Json array = base::Json::array();
  for (const auto& u : urls) array.push_back(u);
  return base::dump_compact(array);
}

void deliver_links(Parts& parts, lib::App& app, std::vector<std::string> urls) {
  if (urls.empty() || parts.hold_until_open(urls)) return;
  app.shell().post([&parts, payload = deep_link_payload(urls)] {
    if (auto* s = parts.settings()) s->on_deep_link(payload);
  });
}

platform::shell::WindowSpec main_window_spec(const lib::AppContext* context) {
  platform::shell::WindowSpec spec;
  spec.label = "main";
  spec.url = "index.html?os=windows";
  spec.title = "Morvenet";
  spec.width = 470;
  spec.height = 660;
  spec.min_width = 420;
  spec.min_height = 600;
  if (const app_config::WindowConfig* w = context ? context->window("main") : nullptr) {
    spec.url = (w->url.empty() ? std::string("index.html") : w->url) + "?os=windows";
    spec.title = w->title;
    spec.width = w->width;
    spec.height = w->height;
    spec.min_width = w->min_width.value_or(0);
    spec.min_height = w->min_height.value_or(0);
    spec.resizable = w->resizable;
    spec.centered = w->center;
    spec.decorated = w->decorations;
    spec.visible = w->visible;
    spec.focused = w->focus;
  }
  // The main window is hidden, never destroyed, by a close request.
  spec.hide_on_close = true;
  return spec;
}

base::Status open_main_window(lib::App& app, Parts& parts) {
  platform::shell::WindowSpec spec = main_window_spec(lib::current());
  const bool visible = spec.visible, focused = spec.focused;
  spec.visible = false;
  spec.focused = false;
  if (auto st = app.shell().create_window(std::move(spec)); !st) return st;
  parts.track_window("main");
  if (visible) (void)app.shell().show_window("main");
  if (focused) (void)app.shell().focus_window("main");
  return {};
}

std::shared_ptr<services::Ui> make_ui(std::shared_ptr<Parts> parts) { return std::make_shared<ShellUi>(std::move(parts)); }

std::shared_ptr<commands::Windows> with_windows(std::shared_ptr<commands::Windows> rest, lib::App& app,
                                                std::shared_ptr<Parts> parts) {
  return std::make_shared<ShellWindows>(std::move(rest), app, std::move(parts));
}

}  // namespace shell_wiring
