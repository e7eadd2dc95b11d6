#include "app/observe/hooks_ffi/ai_apps_entry.h"

#include <mutex>

#include "app/observe/hooks_ffi/ai_apps_port.h"
#include "app/observe/hooks_ffi/hooks_ffi.h"
#include "app/observe/os_activity/os_activity.h"
#include "core/logging/logging.h"

namespace hooks_ffi {
namespace {

std::mutex g_source_mu;
InstalledAppsSource g_source;

// Sensors already reported as not supported (once per process each).
std::mutex g_reported_mu;
std::set<std::string> g_reported;

void with_port(SensorContext& context, const std::function<void(const catalog::CatalogIndex&, AiAppsPort&)>& f) {
  context.with_sensor_lock([&](const catalog::CatalogIndex& catalog, AppsPort& port) {
    if (auto* real = dynamic_cast<AiAppsPort*>(&port)) f(catalog, *real);
  });
}

InstalledAppsSource current_source() {
  std::lock_guard lock(g_source_mu);
  return g_source ? g_source : not_supported_installed_apps();
}

}  // namespace

void merge_cli_detections(SensorContext& context, const std::vector<ai_apps::AiAppRow>& installed,
                          const std::vector<ai_apps::AiAppRow>& running) {
  with_port(context, [&](const catalog::CatalogIndex&, AiAppsPort& port) {
    port.merge_cli(installed, running);
    port.log_ai_apps_summary();
  });
}

void merge_cli_detections(const std::vector<ai_apps::AiAppRow>& installed,
                          const std::vector<ai_apps::AiAppRow>& running) {
  if (SensorContext* c = context()) merge_cli_detections(*c, installed, running);
}

std::vector<ai_apps::AiAppRow> ai_apps_summary(SensorContext& context) {
  std::vector<ai_apps::AiAppRow> out;
  with_port(context, [&](const catalog::CatalogIndex&, AiAppsPort& port) { out = port.summary(); });
  return out;
}

std::vector<ai_apps::AiAppRow> ai_apps_summary() {
  SensorContext* c = context();
  return c ? ai_apps_summary(*c) : std::vector<ai_apps::AiAppRow>{};
}

std::set<std::uint32_t> running_apps_copy() { return os_activity::process().running_apps_copy(); }

InstalledAppsSource not_supported_installed_apps() {
  return []() -> std::expected<std::vector<ai_apps::AppIdentity>, SensorNotSupported> {
    return std::unexpected(SensorNotSupported{"installed_apps"});
  };
}

void set_installed_apps_source(InstalledAppsSource source) {
  std::lock_guard lock(g_source_mu);
  g_source = std::move(source);
}

void installed_app_sweep(SensorContext& context, const InstalledAppsSource& source) {
  std::vector<ai_apps::AppIdentity> apps;
  if (auto listed = source ? source() : not_supported_installed_apps()()) {
    apps = std::move(*listed);
  } else {
    bool first = false;
    {
      std::lock_guard lock(g_reported_mu);
      first = g_reported.insert(listed.error().sensor).second;
    }
    if (first) logging::warn(kLogTarget, "platform: sensor `" + listed.error().sensor + "` is not supported here");
  }
  with_port(context, [&](const catalog::CatalogIndex& catalog, AiAppsPort& port) {
    port.replace_installed(catalog, apps);
    port.log_ai_apps_summary();
  });
}

void installed_app_sweep() {
  if (SensorContext* c = context()) installed_app_sweep(*c, current_source());
}

void announce_running_apps(SensorContext& context, bool was_active, const legacy_policy::LegacyPolicyState& policy,
                           std::optional<std::int64_t> now_ms) {
  const std::int64_t now = std::max<std::int64_t>(0, now_ms.value_or(0)) / 1000;
  std::vector<ingest::IngestRecord> records;
  with_port(context, [&](const catalog::CatalogIndex&, AiAppsPort& port) {
    records = port.announce_running_apps(was_active, policy, now);
  });
  if (!records.empty()) context.queue_sensor_events(policy, std::move(records));
}

void install_app_discovery(legacy_policy::SensorPolicy& policy) {
  policy.set_discovery([](bool was_active, const legacy_policy::LegacyPolicyState& record,
                          std::optional<std::int64_t> now_ms) {
    if (SensorContext* c = context()) announce_running_apps(*c, was_active, record, now_ms);
  });
}

}  // namespace hooks_ffi
