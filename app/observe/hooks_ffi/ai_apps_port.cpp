#include "app/observe/hooks_ffi/ai_apps_port.h"

#include "app/observe/hooks_ffi/enforcement.h"
#include "core/logging/logging.h"

namespace hooks_ffi {
namespace {

inline constexpr std::string_view kTarget = "tarvik_desktop_lib::hooks_ffi";

ai_apps::AppIdentity identity(const AppReport& app) {
  return ai_apps::AppIdentity{std::string(app.bundle_id), app.team_id, std::nullopt};
}

ingest::IngestEventType ingest_type(ai_apps::RecordKind kind) {
  switch (kind) {
    case ai_apps::RecordKind::deter_succeeded:
      return ingest::IngestEventType::deter_succeeded;
    case ai_apps::RecordKind::deter_failed:
      return ingest::IngestEventType::deter_failed;
    case ai_apps::RecordKind::deter_exhausted:
      return ingest::IngestEventType::deter_exhausted;
    case ai_apps::RecordKind::discovery:
      break;
  }
  return ingest::IngestEventType::discovery;
}

}  // namespace

EnforcementPorts default_enforcement_ports() {
  EnforcementPorts p;
  p.terminate = [](std::int32_t pid) { return terminate_pid(pid); };
  p.dialog = [](std::string_view bundle, std::string_view mode) { emit_block_dialog(bundle, mode); };
  p.push_records = [](std::vector<ingest::IngestRecord> r) { ingest::push_records(std::move(r)); };
  return p;
}

app_discovery::PolicyView policy_view(const legacy_policy::LegacyPolicyState& policy) {
  return app_discovery::PolicyView{policy.mode, policy.paused != 0};
}

ingest::IngestRecord ingest_record(const ai_apps::LegacyRecord& record) {
  ingest::IngestRecord r;
  r.type = ingest_type(record.kind);
  r.occurred_at = static_cast<std::uint64_t>(std::max<std::int64_t>(0, record.occurred_at));
  r.bundle_id = record.bundle_id;
  r.metadata = record.metadata;
  r.rdl_sent = false;
  return r;
}

std::vector<ingest::IngestRecord> ingest_records(const std::vector<ai_apps::LegacyRecord>& records) {
  std::vector<ingest::IngestRecord> out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(ingest_record(r));
  return out;
}

AiAppsPort::AiAppsPort(EnforcementPorts ports) : ports_(std::move(ports)) {
  if (!ports_.clock) ports_.clock = &base::system_clock();
  if (!ports_.slug_of) ports_.slug_of = ai_apps::catalogue_slugs();
}

std::int64_t AiAppsPort::now_secs() const { return std::max<std::int64_t>(0, ports_.clock->now_ms()) / 1000; }

std::optional<AiAppRow> AiAppsPort::seen_entry(const catalog::CatalogIndex& catalog, const AppReport& app) {
  last_app_ = identity(app);
  last_catalog_ = &catalog;
  last_row_ = ai_apps::seen_entry(catalog, *last_app_);
  if (!last_row_) return std::nullopt;
  return AiAppRow{last_row_->bundle_id, app.team_id, true};
}

std::optional<AiAppRow> AiAppsPort::running_entry(const catalog::CatalogIndex& catalog, const AppReport& app,
                                                  bool running) {
  last_app_ = identity(app);
  last_catalog_ = &catalog;
  last_row_ = ai_apps::running_entry(catalog, *last_app_, running);
  if (!last_row_) return std::nullopt;
  return AiAppRow{last_row_->bundle_id, app.team_id, running};
}

void AiAppsPort::mark_running(const AiAppRow& row) {
  if (!last_row_ || last_row_->bundle_id != row.bundle_id) return;  // only rows this port made
  ai_apps::mark_running(state_, *last_row_);
}

void AiAppsPort::mark_stopped(std::string_view bundle_id) { ai_apps::mark_stopped(state_, bundle_id); }

void AiAppsPort::log_ai_apps_summary() {
  std::string text = ai_apps::summary_text(summary());
  std::lock_guard lock(summary_mu_);
  if (last_summary_ == text) return;
  logging::info(kTarget, text);
  last_summary_ = std::move(text);
}

std::vector<ingest::IngestRecord> AiAppsPort::on_seen(const std::optional<AiAppRow>&, std::int64_t) {
  return {};  // without the policy nothing is recorded
}

std::vector<ingest::IngestRecord> AiAppsPort::on_seen(const std::optional<AiAppRow>& row,
                                                      const legacy_policy::LegacyPolicyState& policy,
                                                      std::int64_t now_secs) {
  if (!row || !last_app_ || !last_catalog_ || last_app_->bundle_id != row->bundle_id) return {};
  return ingest_records(app_discovery::on_seen(*last_app_, *last_catalog_, policy_view(policy), now_secs));
}

LaunchOutcome AiAppsPort::on_launch(const catalog::CatalogIndex& catalog, const AppReport& app,
                                    const legacy_policy::LegacyPolicyState& policy, std::int64_t now_secs) {
  const auto out = app_discovery::on_launch(identity(app), catalog, policy_view(policy), now_secs);
  LaunchOutcome launch;
  launch.records = ingest_records(out.records);
  launch.decision = out.decision;
  return launch;
}

void AiAppsPort::carry_out(EnforcementDecision decision, const AppReport& app) {
  switch (decision) {
    case EnforcementDecision::none:
      return;
    case EnforcementDecision::warn:
      if (ports_.dialog) ports_.dialog(app.bundle_id, "warn");
      return;
    case EnforcementDecision::deter:
      deter(app);
      if (ports_.dialog) ports_.dialog(app.bundle_id, "deter");
      return;
  }
}

void AiAppsPort::deter(const AppReport& app) {
  const std::string bundle(app.bundle_id);
  if (deter_tracker::begin_attempt(tracker_, bundle, now_secs()) == deter_tracker::Attempt::exhausted) {
    logging::info(kTarget, "deter " + bundle + " → exhausted (backoff; dialog only)");
    return;
  }
  // The sink refuses pids of 2^31 or more, so the pid fits; 0 is never ended.
  const bool ended = ports_.terminate ? ports_.terminate(static_cast<std::int32_t>(app.pid)) : false;
  const auto records = deter_tracker::record_outcome(tracker_, bundle, now_secs(), ended);
  for (const auto& r : records) logging::info(kTarget, "deter " + bundle + " → " + std::string(ai_apps::kind_name(r.kind)));
  if (ports_.push_records) ports_.push_records(ingest_records(records));
}

void AiAppsPort::merge_cli(const std::vector<ai_apps::AiAppRow>& installed,
                           const std::vector<ai_apps::AiAppRow>& running) {
  ai_apps::merge_cli(state_, installed, running);
}

std::vector<ai_apps::AiAppRow> AiAppsPort::summary() const { return ai_apps::summary(state_, ports_.slug_of); }

void AiAppsPort::replace_installed(const catalog::CatalogIndex& catalog, const std::vector<ai_apps::AppIdentity>& apps) {
  auto rows = ai_apps::installed_rows(catalog, apps);
  logging::info(kTarget, "installed-app sweep: " + std::to_string(apps.size()) + " app(s), " +
                             std::to_string(rows.size()) + " AI app(s)");
  ai_apps::replace_installed(state_, std::move(rows));
}

std::vector<ingest::IngestRecord> AiAppsPort::announce_running_apps(bool was_active,
                                                                    const legacy_policy::LegacyPolicyState& policy,
                                                                    std::int64_t now_secs) const {
  return ingest_records(app_discovery::announce_running_apps(was_active, policy_view(policy), state_, now_secs));
}

std::shared_ptr<AiAppsPort> make_ai_apps_port(EnforcementPorts ports) {
  return std::make_shared<AiAppsPort>(std::move(ports));
}

}  // namespace hooks_ffi
