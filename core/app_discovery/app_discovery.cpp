#include "core/app_discovery/app_discovery.h"

#include <variant>

#include "core/catalog/match.h"

namespace app_discovery {
namespace {

bool active_and_enrolled(const PolicyView& p) { return p.state != 3 && !p.inactive; }

// The organisation's mode as a decision. An enrolled device whose policy has not come yet
// warns; whether the device is active plays no part (it decides only about records).
EnforcementDecision mode_decision(const PolicyView& p) {
  switch (p.state) {
    case 1:
    case 4:
      return EnforcementDecision::warn;
    case 2:
      return EnforcementDecision::deter;
    default:
      return EnforcementDecision::none;
  }
}

}  // namespace

std::string_view decision_name(EnforcementDecision decision) {
  switch (decision) {
    case EnforcementDecision::warn:
      return "Warn";
    case EnforcementDecision::deter:
      return "Deter";
    case EnforcementDecision::none:
      break;
  }
  return "None";
}

ai_apps::LegacyRecord discovered_attributes(std::string_view bundle_id, std::string_view classification,
                                            std::int64_t time) {
  ai_apps::LegacyRecord r;
  r.kind = ai_apps::RecordKind::discovery;
  r.bundle_id = std::string(bundle_id);
  r.metadata = base::Json::object();
  r.metadata["bundle_id"] = std::string(bundle_id);
  r.metadata["classification"] = std::string(classification);
  r.occurred_at = time;
  return r;
}

std::vector<ai_apps::LegacyRecord> on_seen(const ai_apps::AppIdentity& app, const catalog::CatalogIndex& catalog,
                                           const PolicyView& policy, std::int64_t time) {
  auto row = ai_apps::running_entry(catalog, app, true);
  if (!row || row->classification == cli_detect::Classification::suspected || !active_and_enrolled(policy)) return {};
  return {discovered_attributes(app.bundle_id, "catalogued", time)};
}

LaunchOutcome on_launch(const ai_apps::AppIdentity& app, const catalog::CatalogIndex& catalog,
                        const PolicyView& policy, std::int64_t now) {
  const std::optional<std::string_view> team =
      app.team_id ? std::optional<std::string_view>(*app.team_id) : std::nullopt;
  const auto match = catalog::find_app_by_name_and_publisher(catalog, app.bundle_id, team);
  if (!catalog::is_match(match)) return {};
  LaunchOutcome out;
  const auto* exact = std::get_if<catalog::Catalogued>(&match);
  out.decision = exact && exact->row.capable() ? EnforcementDecision::none : mode_decision(policy);
  if (active_and_enrolled(policy))
    out.records.push_back(discovered_attributes(app.bundle_id, exact ? "catalogued" : "suspected", now));
  return out;
}

std::vector<ai_apps::LegacyRecord> discovery_records(const std::vector<ai_apps::AiAppRow>& rows, std::int64_t time) {
  std::vector<ai_apps::LegacyRecord> out;
  out.reserve(rows.size());
  for (const auto& row : rows)
    out.push_back(discovered_attributes(row.bundle_id, cli_detect::classification_text(row.classification), time));
  return out;
}

std::vector<ai_apps::LegacyRecord> announce_running_apps(bool was_active, const PolicyView& policy,
                                                         const ai_apps::AiAppsState& state, std::int64_t time) {
  if (was_active || !active_and_enrolled(policy)) return {};
  return discovery_records(ai_apps::catalogue_rows(state), time);
}

}  // namespace app_discovery
