// The records the commands answer, and their JSON texts. Records whose members have a
// fixed order are written by hand in that order; every text passes the JSON layer's
// escaping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace commands {

// A JSON string of the text (escaped, invalid UTF-8 replaced).
std::string json_text(std::string_view text);
// json_text, or null.
std::string json_text_or_null(const std::optional<std::string>& text);
std::string json_bool(bool value);
// "[" a "," b ... "]" of ready JSON texts.
std::string json_list(const std::vector<std::string>& items);

// --- status (get_status) ---

struct AiAppSummary {
  std::string display_name;
  std::string bundle_id;
  std::string vendor;
  bool running = false;
  std::uint8_t classification = 0;  // 0 catalogued, 1 suspected
  std::uint8_t ai_capability = 0;   // 0 active, 1 capable
  std::optional<std::string> logo_slug;
  std::optional<std::string> cli_binary;
};

struct AgentStatus {
  std::vector<AiAppSummary> apps;
  std::uint8_t consent = 0;     // 0 undecided, 1 granted, 2 declined
  std::uint8_t health = 0;      // 0 healthy, 1 unhealthy, 2 stale
  std::uint8_t coverage = 0;    // 0 active, 1 degraded, 2 inactive
  std::uint8_t enrollment = 3;  // the enrollment state of the policy word
};

std::string write_app_summary(const AiAppSummary& app);
// {"state":"unenrolled"} (3), {"state":"enrolled-no-policy-yet"} (4), else
// {"state":"enrolled-synced","mode":"monitor"|"warn"|"strict"}.
std::string write_enrollment_view(std::uint8_t enrollment);
// {"enrollment":..,"consent":..,"health":..,"coverage":..,"apps":[..]}
std::string write_agent_status(const AgentStatus& status);
std::string_view consent_name(std::uint8_t consent);
std::string_view health_name(std::uint8_t health);
std::string_view coverage_name(std::uint8_t coverage);

// --- notice, advanced page, capabilities ---

inline constexpr std::string_view kNoticeVersion = "1.0.1";
// {"needed":..,"decision":null,"uploaded":false,"dropped":false,"version":"1.0.1",
//  "answered_version":null,"at":null}
std::string write_notice(bool needed);

// {"device_id":..,"version":..,"namespace":null,"log_level":..,"log_levels":[..]}
std::string write_advanced(const std::optional<std::string>& device_id, std::string_view version,
                           std::string_view log_level);

enum class CapabilityStatus : std::uint8_t { available = 0, unsupported = 1, permission_denied = 2, degraded = 3 };
struct PlatformCapability {
  std::string sensor;
  CapabilityStatus status = CapabilityStatus::available;
};
std::string_view capability_status_name(CapabilityStatus status);
// [{"sensor":..,"status":..},...]
std::string write_capabilities(const std::vector<PlatformCapability>& caps);

// --- enrollment ---

// The policy an enrollment granted (values as the control plane gave them).
struct PolicyView {
  std::string device_id;
  std::optional<std::string> enforcement_mode;
  std::optional<std::string> collection_level;
  std::optional<std::string> effective_level;
  std::optional<bool> collection_enforced;
  std::optional<bool> private_use_allowed;
};
// {"device_id":..,"enforcement_mode":..,"collection_level":..,"effective_level":..,
//  "collection_enforced":..,"private_use_allowed":..}, absent values as null.
std::string write_policy_view(const PolicyView& view);

struct EnrollError {
  std::string code;
  std::optional<std::int64_t> status;
  std::optional<std::string> reason;
};
// {"code":..,"status":..,"reason":..}
std::string write_enroll_error(const EnrollError& error);

// --- local integration ---

enum class InstallState : std::uint8_t { installed = 0, not_installed = 1, unavailable = 2 };
struct TerminalAgents {
  std::uint8_t state = 2;  // InstallState's index; any other value is written "unavailable"
  std::vector<std::string> agents;
  std::vector<std::string> system_path_agents;
};
// {"state":..,"agents":[..],"system_path_agents":[..]}
std::string write_terminal_agents(const TerminalAgents& agents);

enum class ManagedState : std::uint8_t { applied = 0, pending = 1, needs_admin = 2, conflict = 3, inactive = 4, not_installed = 5 };
struct ManagedTelemetryStatus {
  std::string runtime;
  std::string path;
  ManagedState state = ManagedState::pending;
  std::optional<std::string> detail;
};
std::string_view managed_state_name(ManagedState state);
// {"runtime":..,"path":..,"state":..,"detail":..}
std::string write_managed_status(const ManagedTelemetryStatus& row);
std::string write_managed_statuses(const std::vector<ManagedTelemetryStatus>& rows);

struct ManagedTelemetryApplyResult {
  std::uint64_t changed = 0;
  bool cancelled = false;
  std::vector<ManagedTelemetryStatus> statuses;
};
// {"changed":..,"cancelled":..,"statuses":[..]}
std::string write_apply_result(const ManagedTelemetryApplyResult& result);

enum class NativeMessagingState : std::uint8_t { registered = 0, not_connected = 1 };
struct NativeMessagingRow {
  std::string browser;
  NativeMessagingState state = NativeMessagingState::not_connected;
};
// [{"browser":..,"state":..},...]
std::string write_native_messaging_rows(const std::vector<NativeMessagingRow>& rows);

// {"mcps":[],"plugins":[],"skills":[],"warnings":[]}
inline constexpr std::string_view kEmptyInventory = R"({"mcps":[],"plugins":[],"skills":[],"warnings":[]})";

}  // namespace commands
