#include "app/agent/settings_wiring/settings_wiring.h"

#include "app/account/settings/client.h"
#include "app/account/settings/native.h"
#include "app/account/settings/store.h"
#include "app/account/settings/writes.h"
#include "app/agent/state/app.h"

namespace settings_wiring {
namespace {

settings_native::Device device_of(lib::App& app) { return settings_native::device(&app.shell()); }

class SettingsService final : public services::Settings {
 public:
  explicit SettingsService(std::shared_ptr<services::Settings> sync_side) : sync_side_(std::move(sync_side)) {}
  bool has_pending_changes() override { return settings::process().has_pending(); }
  void push_pending() override { settings_client::push_pending(); }
  void apply_locked_values(lib::App& app) override { settings_native::apply_locked_values(device_of(app)); }
  void apply_at_first_start(lib::App& app) override { settings_native::apply_at_first_start(device_of(app)); }
  void run_device_sync(const std::string& functions_url, std::function<base::Json()> status_provider,
                       const services::ThreadEnv& env) override {
    if (sync_side_) sync_side_->run_device_sync(functions_url, std::move(status_provider), env);
  }

 private:
  std::shared_ptr<services::Settings> sync_side_;
};

class SettingsPort final : public commands::DeviceSync {
 public:
  SettingsPort(std::shared_ptr<commands::DeviceSync> rest, lib::App& app) : rest_(std::move(rest)), app_(app) {}
  std::string read_for_command(const std::optional<std::string>& host) override {
    const auto local = settings_native::local_values(device_of(app_));
    return settings::serialize_settings_view(settings::read_view(settings::process(), host, local));
  }
  std::expected<std::string, std::string> set_setting(const std::vector<std::pair<std::string, base::Json>>& changes,
                                                      const std::optional<std::string>& host) override {
    auto view = settings::set_setting(
        settings::process(), changes, host, [] { settings_client::push_pending(); },
        [this] { return settings_native::local_values(device_of(app_)); });
    if (!view) return std::unexpected(view.error());
    return settings::serialize_settings_view(*view);
  }
  void register_login_item(std::string_view reason) override {
    settings_native::register_login_item(device_of(app_), reason);
  }
  std::string status_view() override { return rest_->status_view(); }
  void raise_sync_now() override { rest_->raise_sync_now(); }
  void raise_reset() override { rest_->raise_reset(); }
  std::expected<std::string, std::string> export_logs(const std::filesystem::path& log_dir) override {
    return rest_->export_logs(log_dir);
  }

 private:
  std::shared_ptr<commands::DeviceSync> rest_;
  lib::App& app_;
};

class LocalSettingsWindows final : public commands::Windows {
 public:
  LocalSettingsWindows(std::shared_ptr<commands::Windows> rest, lib::App& app) : rest_(std::move(rest)), app_(app) {}
  std::string get_update_info() override { return rest_->get_update_info(); }
  void check_updates_now() override { rest_->check_updates_now(); }
  base::Status install_update() override { return rest_->install_update(); }
  void close_settings() override { rest_->close_settings(); }
  base::Status set_settings_title(const std::string& title) override { return rest_->set_settings_title(title); }
  void set_app_menu_language(const std::string& lang) override { rest_->set_app_menu_language(lang); }
  base::Status set_window_theme(std::string_view window, const std::string& pref) override {
    return rest_->set_window_theme(window, pref);
  }
  base::Status open_settings_window(const std::optional<std::string>& section) override {
    return rest_->open_settings_window(section);
  }
  // The local write path: the check against a copy of the document, then the device.
  std::expected<std::string, std::string> set_native_setting(const std::string& key, const base::Json& value,
                                                             const std::optional<std::string>& host) override {
    if (auto refused = settings::check_local_write(settings::process(), key, value)) return std::unexpected(*refused);
    const settings_native::Device device = device_of(app_);
    if (auto st = settings_native::set_local_setting(device, key, value); !st) return std::unexpected(st.error());
    const auto local = settings_native::local_values(device);
    return settings::serialize_settings_view(settings::read_view(settings::process(), host, local));
  }
  void refresh_status_row(const commands::AgentStatus& status) override { rest_->refresh_status_row(status); }

 private:
  std::shared_ptr<commands::Windows> rest_;
  lib::App& app_;
};

}  // namespace

std::shared_ptr<services::Settings> with_settings(std::shared_ptr<services::Settings> sync_side) {
  return std::make_shared<SettingsService>(std::move(sync_side));
}

std::shared_ptr<commands::DeviceSync> with_settings(std::shared_ptr<commands::DeviceSync> rest, lib::App& app) {
  return std::make_shared<SettingsPort>(std::move(rest), app);
}

std::shared_ptr<commands::Windows> with_local_settings(std::shared_ptr<commands::Windows> rest, lib::App& app) {
  return std::make_shared<LocalSettingsWindows>(std::move(rest), app);
}

}  // namespace settings_wiring
