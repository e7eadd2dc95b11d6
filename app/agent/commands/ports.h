// What the commands need of the agent's other subsystems, one narrow interface per
// subsystem. `default_ports` (default_ports.h) serves each from its subsystem's real
// module; what no module serves on this platform answers so (not_served.h).
//
// Answers that are records of another subsystem (the settings view, the sync status, the
// update information, the inventory reply, account rows) come back as that subsystem's
// own JSON text, so the member order its writer chose reaches the web front end.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/agent/commands/records.h"
#include "base/json.h"
#include "base/result.h"

namespace commands {

// How a sign-in failed (enrollment::run_sign_in's failure kinds).
struct SignInFailure {
  enum class Kind : std::uint8_t { bind, browser, timeout, callback, network, rejected, keychain };
  Kind kind = Kind::network;
  std::string text;          // the detail, or for rejected and keychain the message
  std::uint16_t status = 0;  // rejected: the HTTP status
};

// The sign-in shows its address in the main window: waiting is false when the browser
// could not be opened, true while the sign-in waits.
using LinkReporter = std::function<void(bool waiting, const std::string& url)>;

// Subsystem 7: session, device state, enrollment and the browser.
class Credentials {
 public:
  virtual ~Credentials() = default;
  // session::prepare_enrollment: sets an unreadable stored session aside, then
  // session::ensure_not_enrolled
  virtual base::Status ensure_not_enrolled() = 0;
  // The name of session::read_state: "found", "not_found", "unreadable", "undecodable".
  virtual std::string read_state_name() = 0;
  // session::set_ownership: true when the session was written.
  virtual bool set_ownership(bool personal) = 0;
  virtual bool is_personal() = 0;
  virtual std::optional<std::string> device_id() = 0;
  // The user role cell is admin.
  virtual bool user_is_admin() = 0;
  // device_state::profile_view as its JSON text.
  virtual std::string profile_view() = 0;
  // enrollment::run_sign_in (blocking).
  virtual std::expected<PolicyView, SignInFailure> run_sign_in(const std::string& control_url,
                                                              const std::string& functions_url, bool personal,
                                                              const LinkReporter& report_link) = 0;
  // session::apply_enrollment_policy_state
  virtual void apply_enrollment_policy_state(const PolicyView& policy) = 0;
  // enrollment::open_in_browser
  virtual base::Status open_in_browser(const std::string& url) = 0;
};

// Subsystem 13: the enforcement layer's policy word and AI app rows.
class Enforcement {
 public:
  virtual ~Enforcement() = default;
  // hooks_ffi::policy_levels: lowest byte the inactive flag, bits 24-31 the state.
  virtual std::uint32_t policy_levels() = 0;
  // hooks_ffi::ai_apps_summary
  virtual std::vector<AiAppSummary> ai_apps_summary() = 0;
};

// Subsystem 8: settings, device sync and the log export.
class DeviceSync {
 public:
  virtual ~DeviceSync() = default;
  // settings::read_for_command: the settings view's JSON text.
  virtual std::string read_for_command(const std::optional<std::string>& macos_language) = 0;
  // settings::set_setting with settings::serialize_settings_view (blocking): the view's
  // JSON text, or the first failing change's code ("unknown_key", "not_writable",
  // "invalid_value", "locked_by_org") or a serialisation error's text.
  virtual std::expected<std::string, std::string> set_setting(
      const std::vector<std::pair<std::string, base::Json>>& changes,
      const std::optional<std::string>& macos_language) = 0;
  // settings_native::register_login_item with its context text.
  virtual void register_login_item(std::string_view context) = 0;
  // device_sync::status_view as JSON text.
  virtual std::string status_view() = 0;
  // The device sync's two flags.
  virtual void raise_sync_now() = 0;
  virtual void raise_reset() = 0;
  // export_logs::run (blocking): the archive's path, or "no_home" / "failed".
  virtual std::expected<std::string, std::string> export_logs(const std::filesystem::path& log_dir) = 0;
};

// Subsystem 18: windows, tray and updater.
class Windows {
 public:
  virtual ~Windows() = default;
  // update::get_update_info as JSON text.
  virtual std::string get_update_info() = 0;
  virtual void check_updates_now() = 0;
  // update::install_update: nothing, or an error text such as "no update pending".
  virtual base::Status install_update() = 0;
  virtual void close_settings() = 0;
  virtual base::Status set_settings_title(const std::string& title) = 0;
  virtual void set_app_menu_language(const std::string& lang) = 0;
  // window_chrome::parse_theme_pref on the calling window.
  virtual base::Status set_window_theme(std::string_view window, const std::string& pref) = 0;
  // settings_window::open_settings_window (blocking); the section's name or none.
  virtual base::Status open_settings_window(const std::optional<std::string>& section) = 0;
  // settings_window::set_native_setting (blocking): the settings view's JSON text, or a
  // code of the write check or the text of a failed application on the device.
  virtual std::expected<std::string, std::string> set_native_setting(const std::string& key, const base::Json& value,
                                                                     const std::optional<std::string>& macos_language) = 0;
  // app_menu::refresh_status_row from a status snapshot.
  virtual void refresh_status_row(const AgentStatus& status) = 0;
};

// Subsystem 17: local integration management (all blocking).
class Integration {
 public:
  virtual ~Integration() = default;
  virtual TerminalAgents shims_status() = 0;
  virtual std::vector<ManagedTelemetryStatus> managed_telemetry_status() = 0;
  // None when the machine-wide folders cannot be resolved.
  virtual std::optional<ManagedTelemetryApplyResult> managed_telemetry_apply() = 0;
  virtual std::vector<NativeMessagingRow> native_messaging_status() = 0;
};

// Subsystems 10 and 11: links, the asset inventory and the AI accounts.
class Inventory {
 public:
  virtual ~Inventory() = default;
  // links::parse_link_id
  virtual bool parse_link_id(std::string_view link_id) = 0;
  // links::url_for
  virtual std::string url_for(std::string_view base, std::string_view link_id) = 0;
  // inventory::claude_store_app_dir
  virtual std::optional<std::filesystem::path> claude_store_app_dir() = 0;
  // inventory::collect_assets, then inventory::serialize_inventory_reply (blocking): the
  // reply's JSON text, or the serialisation error's text.
  virtual base::Result<std::string> inventory_reply(const std::filesystem::path& profile,
                                                    const std::optional<std::filesystem::path>& app_dir) = 0;
  // cli_scan::load_ai_accounts (blocking): each row's own JSON text, or none.
  virtual std::optional<std::vector<std::string>> load_ai_accounts() = 0;
};

struct Ports {
  std::shared_ptr<Credentials> credentials;
  std::shared_ptr<Enforcement> enforcement;
  std::shared_ptr<DeviceSync> device_sync;
  std::shared_ptr<Windows> windows;
  std::shared_ptr<Integration> integration;
  std::shared_ptr<Inventory> inventory;
};

}  // namespace commands
