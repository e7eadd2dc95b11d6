#include "app/agent/recorders/ports_testing.h"

#include <array>
#include <stdexcept>

#include "app/account/device_state/legacy_policy.h"
#include "app/agent/startup/tray_menu.h"
#include "core/links/links.h"

namespace commands {

namespace {

struct Base {
  Base(std::shared_ptr<services::CallJournal> j, std::shared_ptr<StandInKnobs> k)
      : journal(std::move(j)), knobs(std::move(k)) {}
  void rec(std::string entry) const { journal->record(std::move(entry)); }
  // A blocking service that the knobs make fail.
  void maybe_panic(const std::string& name) const {
    bool panic;
    {
      std::lock_guard lock(knobs->mu);
      panic = knobs->panic.contains(name);
    }
    if (panic) throw std::runtime_error(name + " panicked");
  }
  std::shared_ptr<services::CallJournal> journal;
  std::shared_ptr<StandInKnobs> knobs;
};

class StandInCredentials final : public Credentials, Base {
 public:
  using Base::Base;
  base::Status ensure_not_enrolled() override {
    rec("session::ensure_not_enrolled");
    std::lock_guard lock(knobs->mu);
    if (knobs->guard_error) return base::fail(*knobs->guard_error);
    return {};
  }
  std::string read_state_name() override {
    std::lock_guard lock(knobs->mu);
    return knobs->read_state;
  }
  bool set_ownership(bool personal) override {
    rec(std::string("session::set_ownership ") + (personal ? "personal" : "corporate"));
    std::lock_guard lock(knobs->mu);
    if (knobs->ownership_written) knobs->personal = personal;
    return knobs->ownership_written;
  }
  bool is_personal() override {
    std::lock_guard lock(knobs->mu);
    return knobs->personal;
  }
  std::optional<std::string> device_id() override {
    std::lock_guard lock(knobs->mu);
    return knobs->device_id;
  }
  bool user_is_admin() override {
    std::lock_guard lock(knobs->mu);
    return knobs->admin;
  }
  std::string profile_view() override {
    std::lock_guard lock(knobs->mu);
    return knobs->profile;
  }
  std::expected<PolicyView, SignInFailure> run_sign_in(const std::string& control_url, const std::string& functions_url,
                                                      bool personal, const LinkReporter& report_link) override {
    rec("enrollment::run_sign_in " + control_url + " " + functions_url + (personal ? " personal" : " corporate"));
    maybe_panic("enrollment::run_sign_in");
    std::optional<std::string> link;
    std::expected<PolicyView, SignInFailure> answer;
    {
      std::lock_guard lock(knobs->mu);
      link = knobs->link_to_report;
      answer = knobs->sign_in;
    }
    if (link && report_link) report_link(false, *link);
    return answer;
  }
  void apply_enrollment_policy_state(const PolicyView& p) override {
    rec("session::apply_enrollment_policy_state " + p.enforcement_mode.value_or("-"));
    // The enforcement layer's word follows the granted mode, as the real layer's does.
    const std::uint32_t mode = legacy_policy::mode_from_text(p.enforcement_mode);
    std::lock_guard lock(knobs->mu);
    knobs->policy_word = mode << 24;
    knobs->device_id = p.device_id;
  }
  base::Status open_in_browser(const std::string& url) override {
    rec("enrollment::open_in_browser " + url);
    std::lock_guard lock(knobs->mu);
    if (knobs->open_error) return base::fail(*knobs->open_error);
    return {};
  }
};

class StandInEnforcement final : public Enforcement, Base {
 public:
  StandInEnforcement(std::shared_ptr<services::CallJournal> j, std::shared_ptr<StandInKnobs> k, lib::App& app)
      : Base(std::move(j), std::move(k)), app_(app) {}
  std::uint32_t policy_levels() override {
    {
      std::lock_guard lock(knobs->mu);
      if (knobs->policy_word) return *knobs->policy_word;
    }
    return app_.services().sensors->policy_levels();
  }
  std::vector<AiAppSummary> ai_apps_summary() override {
    std::lock_guard lock(knobs->mu);
    return knobs->apps;
  }

 private:
  lib::App& app_;
};

class StandInDeviceSync final : public DeviceSync, Base {
 public:
  using Base::Base;
  std::string read_for_command(const std::optional<std::string>& hint) override {
    rec("settings::read_for_command " + hint.value_or("-"));
    return view();
  }
  std::expected<std::string, std::string> set_setting(const std::vector<std::pair<std::string, base::Json>>& changes,
                                                      const std::optional<std::string>& hint) override {
    rec("settings::set_setting " + (changes.empty() ? std::string("-") : changes.front().first) + " " +
        hint.value_or("-"));
    maybe_panic("settings::set_setting");
    {
      std::lock_guard lock(knobs->mu);
      for (const auto& [key, value] : changes) {
        if (!knobs->known_settings.contains(key)) return std::unexpected(std::string("unknown_key"));
        if (knobs->read_only_settings.contains(key)) return std::unexpected(std::string("not_writable"));
        if (knobs->locked_settings.contains(key)) return std::unexpected(std::string("locked_by_org"));
      }
      for (const auto& [key, value] : changes) knobs->settings[key] = value;
    }
    return view();
  }
  void register_login_item(std::string_view context) override {
    rec("settings_native::register_login_item " + std::string(context));
  }
  std::string status_view() override { return R"({"state":"not_synced"})"; }
  void raise_sync_now() override {
    rec("device_sync::sync_now");
    knobs->sync_now.store(true);
  }
  void raise_reset() override {
    rec("device_sync::reset");
    knobs->reset.store(true);
  }
  std::expected<std::string, std::string> export_logs(const std::filesystem::path& log_dir) override {
    rec("export_logs::run " + log_dir.string());
    maybe_panic("export_logs::run");
    std::lock_guard lock(knobs->mu);
    return knobs->export_result;
  }

 private:
  std::string view() {
    base::Json v = base::Json::object();
    std::lock_guard lock(knobs->mu);
    for (const auto& [key, value] : knobs->settings) v[key] = value;
    return base::dump_compact(v);
  }
};

class StandInWindows final : public Windows, Base {
 public:
  StandInWindows(std::shared_ptr<services::CallJournal> j, std::shared_ptr<StandInKnobs> k, lib::App& app,
                 std::shared_ptr<DeviceSync> settings)
      : Base(std::move(j), std::move(k)), app_(app), settings_(std::move(settings)) {}
  std::string get_update_info() override {
    return R"({"available":false,"version":null,"installed":false,"notifyOnly":false})";
  }
  void check_updates_now() override { rec("update::check_updates_now"); }
  base::Status install_update() override {
    rec("update::install_update");
    std::lock_guard lock(knobs->mu);
    if (knobs->install_error) return base::fail(*knobs->install_error);
    return {};
  }
  void close_settings() override { rec("settings_window::close"); }
  base::Status set_settings_title(const std::string& title) override {
    rec("settings_window::set_title " + title);
    return window_answer();
  }
  void set_app_menu_language(const std::string& lang) override { rec("app_menu::set_language " + lang); }
  base::Status set_window_theme(std::string_view window, const std::string& pref) override {
    rec("window_chrome::parse_theme_pref " + std::string(window) + " " + pref);
    return window_answer();
  }
  base::Status open_settings_window(const std::optional<std::string>& section) override {
    rec("settings_window::open_settings_window " + section.value_or("-"));
    maybe_panic("settings_window::open_settings_window");
    return window_answer();
  }
  std::expected<std::string, std::string> set_native_setting(const std::string& key, const base::Json& value,
                                                             const std::optional<std::string>& hint) override {
    maybe_panic("settings_window::set_native_setting");
    {
      std::lock_guard lock(knobs->mu);
      if (knobs->locked_settings.contains(key)) return std::unexpected(std::string("locked_by_org"));
      if (knobs->native_setting_error) return std::unexpected(*knobs->native_setting_error);
      knobs->settings[key] = value;
    }
    rec("settings_window::set_native_setting " + key);
    return settings_->read_for_command(hint);
  }
  void refresh_status_row(const AgentStatus& status) override {
    rec(std::string("app_menu::refresh_status_row ") + std::string(coverage_name(status.coverage)));
    std::optional<platform::shell::MenuItemRef> item;
    {
      std::lock_guard lock(app_.menu_state().mu);
      item = app_.menu_state().status_item;
    }
    if (!item) return;
    const std::string_view text = status.coverage == 0   ? lib::tray_menu::kProtected
                                  : status.coverage == 1 ? lib::tray_menu::kLimited
                                                         : lib::tray_menu::kNotEnrolled;
    (void)app_.shell().set_item_text(*item, std::string(text));
  }

 private:
  base::Status window_answer() {
    std::lock_guard lock(knobs->mu);
    if (knobs->window_error) return base::fail(*knobs->window_error);
    return {};
  }
  lib::App& app_;
  std::shared_ptr<DeviceSync> settings_;
};

class StandInIntegration final : public Integration, Base {
 public:
  using Base::Base;
  TerminalAgents shims_status() override {
    rec("shims::status");
    maybe_panic("shims::status");
    std::lock_guard lock(knobs->mu);
    return knobs->shims;
  }
  std::vector<ManagedTelemetryStatus> managed_telemetry_status() override {
    rec("managed_telemetry::status");
    maybe_panic("managed_telemetry::status");
    std::lock_guard lock(knobs->mu);
    return knobs->managed;
  }
  std::optional<ManagedTelemetryApplyResult> managed_telemetry_apply() override {
    rec("managed_telemetry::apply");
    maybe_panic("managed_telemetry::apply");
    std::lock_guard lock(knobs->mu);
    return knobs->apply;
  }
  std::vector<NativeMessagingRow> native_messaging_status() override {
    rec("native_messaging::registration_status");
    maybe_panic("native_messaging::registration_status");
    std::lock_guard lock(knobs->mu);
    return knobs->native_messaging;
  }
};

class StandInInventory final : public Inventory, Base {
 public:
  StandInInventory(std::shared_ptr<services::CallJournal> j, std::shared_ptr<StandInKnobs> k, lib::App& app)
      : Base(std::move(j), std::move(k)), app_(app) {}
  bool parse_link_id(std::string_view link_id) override { return links::parse_link_id(link_id); }
  std::string url_for(std::string_view base, std::string_view link_id) override {
    return app_.services().inventory->url_for(base, link_id);
  }
  std::optional<std::filesystem::path> claude_store_app_dir() override {
    std::lock_guard lock(knobs->mu);
    return knobs->claude_app_dir;
  }
  base::Result<std::string> inventory_reply(const std::filesystem::path& profile,
                                            const std::optional<std::filesystem::path>& app_dir) override {
    rec("inventory::collect_assets " + profile.string() + " " + (app_dir ? app_dir->string() : std::string("-")));
    maybe_panic("inventory::collect_assets");
    std::lock_guard lock(knobs->mu);
    return knobs->inventory;
  }
  std::optional<std::vector<std::string>> load_ai_accounts() override {
    rec("cli_scan::load_ai_accounts");
    maybe_panic("cli_scan::load_ai_accounts");
    std::lock_guard lock(knobs->mu);
    return knobs->accounts;
  }

 private:
  lib::App& app_;
};

}  // namespace

StandInPorts make_stand_in_ports(lib::App& app) {
  StandInPorts s;
  s.journal = std::make_shared<services::CallJournal>();
  s.knobs = std::make_shared<StandInKnobs>();
  s.ports.credentials = std::make_shared<StandInCredentials>(s.journal, s.knobs);
  s.ports.enforcement = std::make_shared<StandInEnforcement>(s.journal, s.knobs, app);
  s.ports.device_sync = std::make_shared<StandInDeviceSync>(s.journal, s.knobs);
  s.ports.windows = std::make_shared<StandInWindows>(s.journal, s.knobs, app, s.ports.device_sync);
  s.ports.integration = std::make_shared<StandInIntegration>(s.journal, s.knobs);
  s.ports.inventory = std::make_shared<StandInInventory>(s.journal, s.knobs, app);
  return s;
}

}  // namespace commands
