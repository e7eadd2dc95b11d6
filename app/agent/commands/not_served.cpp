#include "app/agent/commands/not_served.h"

#include <string>

#include "app/agent/services/not_served.h"

namespace commands::not_served {
namespace {

using services::not_served::kNotServedText;
using services::not_served::note;

std::unexpected<base::Error> refusal(std::string_view what) {
  note(what);
  return base::fail(std::string(kNotServedText));
}

class Credentials final : public commands::Credentials {
 public:
  base::Status ensure_not_enrolled() override { return refusal("session::ensure_not_enrolled"); }
  std::string read_state_name() override {
    note("session::read_state");
    return "not_found";
  }
  bool set_ownership(bool) override {
    note("session::set_ownership");
    return false;
  }
  bool is_personal() override {
    note("session::is_personal");
    return false;
  }
  std::optional<std::string> device_id() override {
    note("session::device_id");
    return std::nullopt;
  }
  bool user_is_admin() override {
    note("session::user_role");
    return false;
  }
  std::string profile_view() override {
    note("device_state::profile_view");
    return R"({"org_name":null,"user_email":null,"user_locale":null})";
  }
  std::expected<PolicyView, SignInFailure> run_sign_in(const std::string&, const std::string&, bool,
                                                      const LinkReporter&) override {
    note("enrollment::run_sign_in");
    return std::unexpected(SignInFailure{SignInFailure::Kind::network, std::string(kNotServedText), 0});
  }
  void apply_enrollment_policy_state(const PolicyView&) override { note("session::apply_enrollment_policy_state"); }
  base::Status open_in_browser(const std::string&) override { return refusal("enrollment::open_in_browser"); }
};

class Enforcement final : public commands::Enforcement {
 public:
  std::uint32_t policy_levels() override {
    note("hooks_ffi::policy_levels");
    return services::not_served::kNotServedPolicyWord;
  }
  std::vector<AiAppSummary> ai_apps_summary() override {
    note("hooks_ffi::ai_apps_summary");
    return {};
  }
};

class DeviceSync final : public commands::DeviceSync {
 public:
  std::string read_for_command(const std::optional<std::string>&) override {
    note("settings::read_for_command");
    return "{}";
  }
  std::expected<std::string, std::string> set_setting(const std::vector<std::pair<std::string, base::Json>>&,
                                                      const std::optional<std::string>&) override {
    note("settings::set_setting");
    return std::unexpected(std::string(kNotServedText));
  }
  void register_login_item(std::string_view) override { note("settings_native::register_login_item"); }
  std::string status_view() override {
    note("device_sync::status_view");
    return R"({"state":"not_synced"})";
  }
  void raise_sync_now() override { note("device_sync::sync_now"); }
  void raise_reset() override { note("device_sync::reset"); }
  std::expected<std::string, std::string> export_logs(const std::filesystem::path&) override {
    note("export_logs::run");
    return std::unexpected(std::string("failed"));
  }
};

class Windows final : public commands::Windows {
 public:
  std::string get_update_info() override {
    note("update::get_update_info");
    return R"({"available":false,"version":null,"installed":false,"notifyOnly":false})";
  }
  void check_updates_now() override { note("update::check_updates_now"); }
  base::Status install_update() override { return refusal("update::install_update"); }
  void close_settings() override { note("settings_window::close"); }
  base::Status set_settings_title(const std::string&) override { return refusal("settings_window::set_title"); }
  void set_app_menu_language(const std::string&) override { note("app_menu::set_language"); }
  base::Status set_window_theme(std::string_view, const std::string&) override {
    return refusal("window_chrome::parse_theme_pref");
  }
  base::Status open_settings_window(const std::optional<std::string>&) override {
    return refusal("settings_window::open_settings_window");
  }
  std::expected<std::string, std::string> set_native_setting(const std::string&, const base::Json&,
                                                             const std::optional<std::string>&) override {
    note("settings_window::set_native_setting");
    return std::unexpected(std::string(kNotServedText));
  }
  void refresh_status_row(const AgentStatus&) override { note("app_menu::refresh_status_row"); }
};

class Integration final : public commands::Integration {
 public:
  TerminalAgents shims_status() override {
    note("shims::status");
    return {};
  }
  std::vector<ManagedTelemetryStatus> managed_telemetry_status() override {
    note("managed_telemetry::status");
    return {};
  }
  std::optional<ManagedTelemetryApplyResult> managed_telemetry_apply() override {
    note("managed_telemetry::apply");
    return std::nullopt;
  }
  std::vector<NativeMessagingRow> native_messaging_status() override {
    note("native_messaging::registration_status");
    return {};
  }
};

class Inventory final : public commands::Inventory {
 public:
  bool parse_link_id(std::string_view) override {
    note("links::parse_link_id");
    return false;
  }
  std::string url_for(std::string_view, std::string_view) override {
    note("links::url_for");
    return {};
  }
  std::optional<std::filesystem::path> claude_store_app_dir() override {
    note("inventory::claude_store_app_dir");
    return std::nullopt;
  }
  base::Result<std::string> inventory_reply(const std::filesystem::path&,
                                            const std::optional<std::filesystem::path>&) override {
    return refusal("inventory::collect_assets");
  }
  std::optional<std::vector<std::string>> load_ai_accounts() override {
    note("cli_scan::load_ai_accounts");
    return std::nullopt;
  }
};

}  // namespace

Ports ports() {
  Ports p;
  p.credentials = std::make_shared<Credentials>();
  p.enforcement = std::make_shared<Enforcement>();
  p.device_sync = std::make_shared<DeviceSync>();
  p.windows = std::make_shared<Windows>();
  p.integration = std::make_shared<Integration>();
  p.inventory = std::make_shared<Inventory>();
  return p;
}

}  // namespace commands::not_served
