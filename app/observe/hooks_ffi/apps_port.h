// What the sensor sink asks of the AI-apps state, the app discovery and the enforcement
// decision: one port. The agent's is the real state (ai_apps_port.h); tests of the sink
// alone use the catalogue-only port of apps_port_testing.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/account/device_state/legacy_policy.h"
#include "app/pipeline/ingest/ingest.h"
#include "core/app_discovery/app_discovery.h"
#include "core/catalog/index.h"

namespace hooks_ffi {

// An entry of the AI-apps state.
struct AiAppRow {
  std::string bundle_id;
  std::optional<std::string> team_id;
  bool running = false;
};

// What a launch asks of the agent ("None", "Warn" or "Deter" by `decision_name`).
using app_discovery::EnforcementDecision;
using app_discovery::decision_name;

struct LaunchOutcome {
  std::vector<ingest::IngestRecord> records;
  EnforcementDecision decision = EnforcementDecision::none;
};

struct AppReport {
  std::string_view bundle_id;
  const std::optional<std::string>& team_id;
  std::uint32_t pid;
};

class AppsPort {
 public:
  virtual ~AppsPort() = default;
  // ai_apps::seen_entry: a row only for a catalogued app.
  virtual std::optional<AiAppRow> seen_entry(const catalog::CatalogIndex& catalog, const AppReport& app) = 0;
  // ai_apps::running_entry: a row for a catalogued or suspected app.
  virtual std::optional<AiAppRow> running_entry(const catalog::CatalogIndex& catalog, const AppReport& app,
                                                bool running) = 0;
  virtual void mark_running(const AiAppRow& row) = 0;
  virtual void mark_stopped(std::string_view bundle_id) = 0;
  // hooks_ffi::log_ai_apps_summary: logs the summary when it changed.
  virtual void log_ai_apps_summary() = 0;
  // app_discovery::on_seen
  virtual std::vector<ingest::IngestRecord> on_seen(const std::optional<AiAppRow>& row, std::int64_t now_secs) = 0;
  // The same with the policy the sink read before it took the sensor lock (discovery
  // records are made only while enrolled and active).
  virtual std::vector<ingest::IngestRecord> on_seen(const std::optional<AiAppRow>& row,
                                                    const legacy_policy::LegacyPolicyState&, std::int64_t now_secs) {
    return on_seen(row, now_secs);
  }
  // app_discovery::on_launch
  virtual LaunchOutcome on_launch(const catalog::CatalogIndex& catalog, const AppReport& app,
                                  const legacy_policy::LegacyPolicyState& policy, std::int64_t now_secs) = 0;
  // Shows the block dialog (warn) or runs the deter path (deter); none does nothing.
  virtual void carry_out(EnforcementDecision decision, const AppReport& app) = 0;
};

}  // namespace hooks_ffi
