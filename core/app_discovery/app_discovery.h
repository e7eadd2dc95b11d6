// App discovery: the `discovery` records that say which AI app was seen and whether the
// catalogue knows it ("catalogued") or only suspects it ("suspected"), and the
// enforcement decision for a launched AI app. Records are made only while the device is
// enrolled and active; when it becomes so, the AI apps running at that moment are
// announced once.
//
// The decision follows the organisation's mode: monitor none, warn shows the block
// dialog, strict (deter) ends the process first, unenrolled none; an enrolled device whose
// policy has not come yet warns. A "capable" app (a general app with AI features) is
// never enforced at launch. Whether the device is active, the collection-enforced switch,
// private use and the level play no part in the decision (activity decides only whether
// records are made).
//
// Pure: the caller holds the sensor lock and passes the time (whole Unix seconds) in.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/ai_apps/ai_apps.h"
#include "core/ai_apps/legacy_record.h"
#include "core/catalog/index.h"

namespace app_discovery {

// What discovery and the decision read of the legacy policy state.
struct PolicyView {
  std::uint8_t state = 3;  // 0 monitor, 1 warn, 2 strict, 3 unenrolled, 4 enrolled without policy yet
  bool inactive = true;
};

enum class EnforcementDecision : std::uint8_t { none = 0, warn = 1, deter = 2 };
// "None", "Warn", "Deter".
std::string_view decision_name(EnforcementDecision decision);

// One `discovery` record: bundle id, metadata {bundle_id, classification}.
ai_apps::LegacyRecord discovered_attributes(std::string_view bundle_id, std::string_view classification,
                                            std::int64_t time);

// An app seen for the first time (not launched): a record for a catalogued app while
// enrolled and active.
std::vector<ai_apps::LegacyRecord> on_seen(const ai_apps::AppIdentity& app, const catalog::CatalogIndex& catalog,
                                           const PolicyView& policy, std::int64_t time);

struct LaunchOutcome {
  std::vector<ai_apps::LegacyRecord> records;  // empty or one `discovery` record
  EnforcementDecision decision = EnforcementDecision::none;
};
LaunchOutcome on_launch(const ai_apps::AppIdentity& app, const catalog::CatalogIndex& catalog,
                        const PolicyView& policy, std::int64_t now);

// After a policy change: the running AI apps, once, when the policy was not active and
// enrolled before (`was_active` false) and is now.
std::vector<ai_apps::LegacyRecord> announce_running_apps(bool was_active, const PolicyView& policy,
                                                         const ai_apps::AiAppsState& state, std::int64_t time);
// One record per row, classification from the row.
std::vector<ai_apps::LegacyRecord> discovery_records(const std::vector<ai_apps::AiAppRow>& rows, std::int64_t time);

}  // namespace app_discovery
