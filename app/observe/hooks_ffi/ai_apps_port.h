// The sink's AI-apps port over the real state: the AI-apps maps and their summary
// (core/ai_apps/), app discovery and the launch decision (core/app_discovery/) and the
// strict-mode deter path with its tracker (core/deter_tracker/). The sink calls every
// member with the sensor lock held; the entry points of the rest of the agent
// (ai_apps_entry.h) take that lock before they call the members below the overrides.
//
// Each change of the summary is logged once, as one Info line ("ai apps: N row(s) | ..."),
// under a lock of its own inside the sensor lock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/observe/hooks_ffi/apps_port.h"
#include "base/clock.h"
#include "core/ai_apps/ai_apps.h"
#include "core/ai_apps/legacy_record.h"
#include "core/app_discovery/app_discovery.h"
#include "core/deter_tracker/deter_tracker.h"

namespace hooks_ffi {

struct EnforcementPorts {
  std::function<bool(std::int32_t pid)> terminate;                                // terminate_pid
  std::function<void(std::string_view bundle_id, std::string_view mode)> dialog;  // emit_block_dialog
  std::function<void(std::vector<ingest::IngestRecord>)> push_records;            // ingest::push_records
  const base::Clock* clock = nullptr;                                             // the system clock
  ai_apps::SlugLookup slug_of;                                                    // the catalogue's slugs
};
// The process's ports.
EnforcementPorts default_enforcement_ports();

// The legacy policy record as discovery reads it.
app_discovery::PolicyView policy_view(const legacy_policy::LegacyPolicyState& policy);
// The ingest record of a discovery or deter record (times before 1970 become 0).
ingest::IngestRecord ingest_record(const ai_apps::LegacyRecord& record);
std::vector<ingest::IngestRecord> ingest_records(const std::vector<ai_apps::LegacyRecord>& records);

class AiAppsPort final : public AppsPort {
 public:
  explicit AiAppsPort(EnforcementPorts ports);

  std::optional<AiAppRow> seen_entry(const catalog::CatalogIndex& catalog, const AppReport& app) override;
  std::optional<AiAppRow> running_entry(const catalog::CatalogIndex& catalog, const AppReport& app,
                                        bool running) override;
  void mark_running(const AiAppRow& row) override;
  void mark_stopped(std::string_view bundle_id) override;
  void log_ai_apps_summary() override;
  std::vector<ingest::IngestRecord> on_seen(const std::optional<AiAppRow>& row, std::int64_t now_secs) override;
  std::vector<ingest::IngestRecord> on_seen(const std::optional<AiAppRow>& row,
                                            const legacy_policy::LegacyPolicyState& policy,
                                            std::int64_t now_secs) override;
  LaunchOutcome on_launch(const catalog::CatalogIndex& catalog, const AppReport& app,
                          const legacy_policy::LegacyPolicyState& policy, std::int64_t now_secs) override;
  void carry_out(EnforcementDecision decision, const AppReport& app) override;

  // With the sensor lock held.
  void merge_cli(const std::vector<ai_apps::AiAppRow>& installed, const std::vector<ai_apps::AiAppRow>& running);
  std::vector<ai_apps::AiAppRow> summary() const;
  // The installed-app sweep's rows; logs "installed-app sweep: N app(s), M AI app(s)".
  void replace_installed(const catalog::CatalogIndex& catalog, const std::vector<ai_apps::AppIdentity>& apps);
  std::vector<ingest::IngestRecord> announce_running_apps(bool was_active, const legacy_policy::LegacyPolicyState& policy,
                                                          std::int64_t now_secs) const;
  const ai_apps::AiAppsState& state() const { return state_; }
  const deter_tracker::DeterTracker& tracker() const { return tracker_; }

 private:
  std::int64_t now_secs() const;
  void deter(const AppReport& app);

  EnforcementPorts ports_;
  ai_apps::AiAppsState state_;
  deter_tracker::DeterTracker tracker_ = deter_tracker::create();
  // The full row and identity of the last lookup, for the mark and discovery that follow it
  // under the same lock (the port's rows carry only the bundle and publisher).
  std::optional<ai_apps::AiAppRow> last_row_;
  std::optional<ai_apps::AppIdentity> last_app_;
  const catalog::CatalogIndex* last_catalog_ = nullptr;
  std::mutex summary_mu_;  // the last summary text's
  std::optional<std::string> last_summary_;
};

std::shared_ptr<AiAppsPort> make_ai_apps_port(EnforcementPorts ports = default_enforcement_ports());

}  // namespace hooks_ffi
