#include "app/agent/commands/default_ports.h"

#include "app/account/device_state/device_state.h"
#include "app/account/device_state/legacy_policy.h"
#include "app/account/session/session.h"
#include "app/agent/commands/not_served.h"
#include "app/agent/integration_wiring/integration_wiring.h"
#include "app/agent/settings_wiring/settings_wiring.h"
#include "app/agent/state/app.h"
#include "app/agent/sync_wiring/sync_wiring.h"
#include "app/observe/hooks_ffi/ai_apps_entry.h"
#include "app/observe/installed/accounts.h"
#include "app/observe/inventory/config_inventory.h"
#include "core/identity/account_rows.h"
#include "core/links/links.h"

namespace commands {

namespace {

class SessionCredentials final : public Credentials {
 public:
  SessionCredentials(SignInFn sign_in, OpenFn open) : sign_in_(std::move(sign_in)), open_(std::move(open)) {}
  base::Status ensure_not_enrolled() override { return session::prepare_enrollment(); }
  std::string read_state_name() override { return std::string(session::read_state_name(session::read_state().state)); }
  bool set_ownership(bool personal) override { return session::set_ownership(personal); }
  bool is_personal() override { return session::is_personal(); }
  std::optional<std::string> device_id() override { return session::device_id(); }
  bool user_is_admin() override { return session::user_role() == identity::UserRole::admin; }
  std::string profile_view() override { return device_state::serialize_profile_view(device_state::profile_view()); }
  std::expected<PolicyView, SignInFailure> run_sign_in(const std::string& control_url, const std::string& functions_url,
                                                      bool personal, const LinkReporter& report_link) override {
    if (!sign_in_) {
      return std::unexpected(SignInFailure{SignInFailure::Kind::network, "the sign-in is not available in this build", 0});
    }
    return sign_in_(control_url, functions_url, personal, report_link);
  }
  void apply_enrollment_policy_state(const PolicyView& p) override {
    session::apply_enrollment_policy_state(p.enforcement_mode, p.collection_level, p.effective_level,
                                           p.collection_enforced, p.private_use_allowed);
  }
  base::Status open_in_browser(const std::string& url) override {
    if (!open_) return base::fail("no program is registered for web links");
    return open_(url);
  }

 private:
  SignInFn sign_in_;
  OpenFn open_;
};

// The enforcement layer's policy word is the process's legacy policy state, which the
// enrolment, the policy fan-out and the un-enrolment update; its app rows are the sensor
// sink's AI-apps summary.
class LegacyEnforcement final : public Enforcement {
 public:
  std::uint32_t policy_levels() override { return legacy_policy::process().word(); }
  std::vector<AiAppSummary> ai_apps_summary() override {
    std::vector<AiAppSummary> out;
    for (const auto& row : hooks_ffi::ai_apps_summary()) {
      AiAppSummary a;
      a.display_name = row.display_name;
      a.bundle_id = row.bundle_id;
      a.vendor = row.vendor;
      a.running = row.running;
      a.classification = static_cast<std::uint8_t>(row.classification);
      a.ai_capability = static_cast<std::uint8_t>(row.ai_capability);
      a.logo_slug = row.logo_slug;
      a.cli_binary = row.cli_binary;
      out.push_back(std::move(a));
    }
    return out;
  }
};

class ConfigInventoryPort final : public Inventory {
 public:
  explicit ConfigInventoryPort(lib::App& app) : app_(app), scan_(config_inventory::make_config_inventory()) {}
  bool parse_link_id(std::string_view link_id) override { return links::parse_link_id(link_id); }
  std::string url_for(std::string_view base, std::string_view link_id) override {
    return app_.services().inventory->url_for(base, link_id);
  }
  std::optional<std::filesystem::path> claude_store_app_dir() override { return scan_->claude_store_app_dir(); }
  base::Result<std::string> inventory_reply(const std::filesystem::path& profile,
                                            const std::optional<std::filesystem::path>& app_dir) override {
    return scan_->inventory_reply(profile, app_dir);
  }
  std::optional<std::vector<std::string>> load_ai_accounts() override {
    auto records = cli_scan::load_ai_accounts();
    if (!records) return std::nullopt;
    std::vector<std::string> rows;
    for (const auto& r : *records) rows.push_back(status_model::tool_account_json(r));
    return rows;
  }

 private:
  lib::App& app_;
  std::shared_ptr<config_inventory::ConfigInventory> scan_;
};

}  // namespace

std::shared_ptr<Credentials> session_credentials(SignInFn sign_in, OpenFn open) {
  return std::make_shared<SessionCredentials>(std::move(sign_in), std::move(open));
}

std::shared_ptr<Enforcement> legacy_enforcement() { return std::make_shared<LegacyEnforcement>(); }

std::shared_ptr<Inventory> config_inventory_port(lib::App& app) { return std::make_shared<ConfigInventoryPort>(app); }

Ports default_ports(lib::App& app, SignInFn sign_in, OpenFn open) {
  Ports p = not_served::ports();
  p.credentials = session_credentials(std::move(sign_in), std::move(open));
  p.enforcement = legacy_enforcement();
  p.inventory = config_inventory_port(app);
  // The settings: view, synced write, login item and the local write path.
  p.device_sync = settings_wiring::with_settings(p.device_sync, app);
  // Device sync: its status view and request flags, and the log export.
  p.device_sync = sync_wiring::with_device_sync(p.device_sync);
  p.windows = settings_wiring::with_local_settings(p.windows, app);
  // Managed telemetry in the AI tools' configuration files.
  p.integration = integration_wiring::with_managed_telemetry(p.integration);
  return p;
}

}  // namespace commands
