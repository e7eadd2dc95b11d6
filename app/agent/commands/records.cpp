#include "app/agent/commands/records.h"

namespace commands {

std::string json_text(std::string_view text) { return base::dump_compact(base::Json(std::string(text))); }

std::string json_text_or_null(const std::optional<std::string>& text) { return text ? json_text(*text) : "null"; }

std::string json_bool(bool value) { return value ? "true" : "false"; }

std::string json_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += items[i];
  }
  out += ']';
  return out;
}

namespace {

std::string texts(const std::vector<std::string>& list) {
  std::vector<std::string> items;
  items.reserve(list.size());
  for (const auto& s : list) items.push_back(json_text(s));
  return json_list(items);
}

std::string member(std::string_view key, const std::string& value) { return json_text(key) + ":" + value; }

std::string object(std::initializer_list<std::string> members) {
  std::string out = "{";
  bool first = true;
  for (const auto& m : members) {
    if (!first) out += ',';
    first = false;
    out += m;
  }
  out += '}';
  return out;
}

}  // namespace

std::string_view consent_name(std::uint8_t consent) {
  return consent == 1 ? "granted" : consent == 2 ? "declined" : "undecided";
}
std::string_view health_name(std::uint8_t health) { return health == 1 ? "unhealthy" : health == 2 ? "stale" : "healthy"; }
std::string_view coverage_name(std::uint8_t coverage) {
  return coverage == 1 ? "degraded" : coverage == 2 ? "inactive" : "active";
}

std::string write_app_summary(const AiAppSummary& app) {
  std::string out = "{" + member("display_name", json_text(app.display_name)) + "," +
                    member("bundle_id", json_text(app.bundle_id)) + "," + member("vendor", json_text(app.vendor)) +
                    "," + member("running", json_bool(app.running)) + "," +
                    member("classification", json_text(app.classification == 1 ? "suspected" : "catalogued")) + "," +
                    member("ai_capability", json_text(app.ai_capability == 1 ? "capable" : "active"));
  if (app.logo_slug) out += "," + member("logo_slug", json_text(*app.logo_slug));
  if (app.cli_binary) out += "," + member("cli_binary", json_text(*app.cli_binary));
  out += '}';
  return out;
}

std::string write_enrollment_view(std::uint8_t enrollment) {
  if (enrollment == 3) return R"({"state":"unenrolled"})";
  if (enrollment == 4) return R"({"state":"enrolled-no-policy-yet"})";
  const std::string_view mode = enrollment == 0 ? "monitor" : enrollment == 1 ? "warn" : "strict";
  return object({member("state", json_text("enrolled-synced")), member("mode", json_text(mode))});
}

std::string write_agent_status(const AgentStatus& status) {
  std::vector<std::string> apps;
  apps.reserve(status.apps.size());
  for (const auto& a : status.apps) apps.push_back(write_app_summary(a));
  return object({member("enrollment", write_enrollment_view(status.enrollment)),
                 member("consent", json_text(consent_name(status.consent))),
                 member("health", json_text(health_name(status.health))),
                 member("coverage", json_text(coverage_name(status.coverage))), member("apps", json_list(apps))});
}

std::string write_notice(bool needed) {
  return object({member("needed", json_bool(needed)), member("decision", "null"), member("uploaded", "false"),
                 member("dropped", "false"), member("version", json_text(kNoticeVersion)),
                 member("answered_version", "null"), member("at", "null")});
}

std::string write_advanced(const std::optional<std::string>& device_id, std::string_view version,
                           std::string_view log_level) {
  return object({member("device_id", json_text_or_null(device_id)), member("version", json_text(version)),
                 member("namespace", "null"), member("log_level", json_text(log_level)),
                 member("log_levels", texts({"error", "warn", "info", "debug"}))});
}

std::string_view capability_status_name(CapabilityStatus status) {
  switch (status) {
    case CapabilityStatus::available: return "available";
    case CapabilityStatus::unsupported: return "unsupported";
    case CapabilityStatus::permission_denied: return "permission_denied";
    case CapabilityStatus::degraded: return "degraded";
  }
  return "available";
}

std::string write_capabilities(const std::vector<PlatformCapability>& caps) {
  std::vector<std::string> items;
  for (const auto& c : caps) {
    items.push_back(object({member("sensor", json_text(c.sensor)),
                            member("status", json_text(capability_status_name(c.status)))}));
  }
  return json_list(items);
}

std::string write_policy_view(const PolicyView& v) {
  const auto flag = [](const std::optional<bool>& b) { return b ? json_bool(*b) : std::string("null"); };
  return object({member("device_id", json_text(v.device_id)),
                 member("enforcement_mode", json_text_or_null(v.enforcement_mode)),
                 member("collection_level", json_text_or_null(v.collection_level)),
                 member("effective_level", json_text_or_null(v.effective_level)),
                 member("collection_enforced", flag(v.collection_enforced)),
                 member("private_use_allowed", flag(v.private_use_allowed))});
}

std::string write_enroll_error(const EnrollError& e) {
  return object({member("code", json_text(e.code)),
                 member("status", e.status ? std::to_string(*e.status) : std::string("null")),
                 member("reason", json_text_or_null(e.reason))});
}

std::string write_terminal_agents(const TerminalAgents& a) {
  const std::string_view state = a.state == 0 ? "installed" : a.state == 1 ? "not_installed" : "unavailable";
  return object({member("state", json_text(state)), member("agents", texts(a.agents)),
                 member("system_path_agents", texts(a.system_path_agents))});
}

std::string_view managed_state_name(ManagedState state) {
  switch (state) {
    case ManagedState::applied: return "applied";
    case ManagedState::pending: return "pending";
    case ManagedState::needs_admin: return "needs_admin";
    case ManagedState::conflict: return "conflict";
    case ManagedState::inactive: return "inactive";
    case ManagedState::not_installed: return "not_installed";
  }
  return "pending";
}

std::string write_managed_status(const ManagedTelemetryStatus& r) {
  return object({member("runtime", json_text(r.runtime)), member("path", json_text(r.path)),
                 member("state", json_text(managed_state_name(r.state))),
                 member("detail", json_text_or_null(r.detail))});
}

std::string write_managed_statuses(const std::vector<ManagedTelemetryStatus>& rows) {
  std::vector<std::string> items;
  for (const auto& r : rows) items.push_back(write_managed_status(r));
  return json_list(items);
}

std::string write_apply_result(const ManagedTelemetryApplyResult& r) {
  return object({member("changed", std::to_string(r.changed)), member("cancelled", json_bool(r.cancelled)),
                 member("statuses", write_managed_statuses(r.statuses))});
}

std::string write_native_messaging_rows(const std::vector<NativeMessagingRow>& rows) {
  std::vector<std::string> items;
  for (const auto& r : rows) {
    items.push_back(object({member("browser", json_text(r.browser)),
                            member("state", json_text(r.state == NativeMessagingState::registered ? "registered"
                                                                                                 : "not_connected"))}));
  }
  return json_list(items);
}

}  // namespace commands
