// The entry points of the AI-apps state for the rest of the agent. Each takes the sensor
// lock itself and does nothing (answers nothing) before the sensors' start-up created the
// context, or when the context's port is not the real state (tests of the sink alone).
//
// Callers: the CLI scan thread (merge_cli_detections, running_apps_copy, catalog_snapshot
// of hooks_ffi.h), the status commands (ai_apps_summary), the app-discovery thread every
// 600 s (installed_app_sweep) and the legacy policy's writers (announce_running_apps,
// through install_app_discovery).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/account/device_state/legacy_policy.h"
#include "core/ai_apps/ai_apps.h"

namespace hooks_ffi {

class SensorContext;

// Replaces the CLI maps with the scan's rows (only "cli:" rows take part) and logs the
// summary when it changed.
void merge_cli_detections(const std::vector<ai_apps::AiAppRow>& installed, const std::vector<ai_apps::AiAppRow>& running);
void merge_cli_detections(SensorContext& context, const std::vector<ai_apps::AiAppRow>& installed,
                          const std::vector<ai_apps::AiAppRow>& running);

// The merged summary the status views show.
std::vector<ai_apps::AiAppRow> ai_apps_summary();
std::vector<ai_apps::AiAppRow> ai_apps_summary(SensorContext& context);

// The pids of the running AI apps (the OS activity recorder's set).
std::set<std::uint32_t> running_apps_copy();

// The installed applications (the installed-software reader); until that reader exists on
// this platform it answers that the sensor (`installed_apps`) is not supported.
struct SensorNotSupported {
  std::string sensor;
};
using InstalledAppsSource = std::function<std::expected<std::vector<ai_apps::AppIdentity>, SensorNotSupported>()>;
InstalledAppsSource not_supported_installed_apps();
void set_installed_apps_source(InstalledAppsSource source);

// Enumerates the installed applications without the sensor lock, then replaces the
// installed rows and logs the summary when it changed. A sensor that is not supported is
// logged once per process (Warn "platform: sensor `<name>` is not supported here") and the
// sweep goes on with no applications.
void installed_app_sweep();
void installed_app_sweep(SensorContext& context, const InstalledAppsSource& source);

// After a change of the legacy policy record: the running AI apps are queued as discovery
// records once each time the device becomes enrolled and active (`was_active` false).
void announce_running_apps(SensorContext& context, bool was_active, const legacy_policy::LegacyPolicyState& policy,
                           std::optional<std::int64_t> now_ms);
// Makes announce_running_apps on the process's context the record's discovery step.
void install_app_discovery(legacy_policy::SensorPolicy& policy);

}  // namespace hooks_ffi
