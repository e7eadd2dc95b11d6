// A port for tests of the sensor sink alone: it keeps no state, makes no records and
// decides none; it gives a row exactly for the apps the catalogue knows, so that the
// tests see launches and quits reported. The agent's port is make_ai_apps_port().
#pragma once

#include <memory>

#include "app/observe/hooks_ffi/apps_port.h"
#include "core/catalog/match.h"

namespace hooks_ffi::testing {

class CatalogueOnlyAppsPort final : public AppsPort {
 public:
  std::optional<AiAppRow> seen_entry(const catalog::CatalogIndex& catalog, const AppReport& app) override {
    const auto team = app.team_id ? std::optional<std::string_view>(*app.team_id) : std::nullopt;
    if (!std::holds_alternative<catalog::Catalogued>(catalog::find_app_by_name_and_publisher(catalog, app.bundle_id, team)))
      return std::nullopt;
    return AiAppRow{std::string(app.bundle_id), app.team_id, true};
  }
  std::optional<AiAppRow> running_entry(const catalog::CatalogIndex& catalog, const AppReport& app,
                                        bool running) override {
    return row_if_known(catalog, app, running);
  }
  void mark_running(const AiAppRow&) override {}
  void mark_stopped(std::string_view) override {}
  void log_ai_apps_summary() override {}
  std::vector<ingest::IngestRecord> on_seen(const std::optional<AiAppRow>&, std::int64_t) override { return {}; }
  LaunchOutcome on_launch(const catalog::CatalogIndex&, const AppReport&, const legacy_policy::LegacyPolicyState&,
                          std::int64_t) override {
    return {};
  }
  void carry_out(EnforcementDecision, const AppReport&) override {}

 private:
  static std::optional<AiAppRow> row_if_known(const catalog::CatalogIndex& catalog, const AppReport& app,
                                              bool running) {
    const auto team = app.team_id ? std::optional<std::string_view>(*app.team_id) : std::nullopt;
    if (!catalog::is_match(catalog::find_app_by_name_and_publisher(catalog, app.bundle_id, team))) return std::nullopt;
    return AiAppRow{std::string(app.bundle_id), app.team_id, running};
  }
};


inline std::shared_ptr<AppsPort> catalogue_only_apps_port() { return std::make_shared<CatalogueOnlyAppsPort>(); }

}  // namespace hooks_ffi::testing
