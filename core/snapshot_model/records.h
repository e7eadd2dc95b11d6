// The records of the status snapshot that device sync posts, and of the device facts it
// carries (hardware identity, OS and agent state, network detail, security posture).
//
// Each record has two renderings that agree member for member: the text form (writers.h:
// compact JSON, members in the record's declared order, the request body) and the value
// form (values.h: a JSON value whose objects keep their keys in byte order, the input of
// the snapshot hash and the identity that enrollment embeds). The builder that decides
// which sections a snapshot carries is core/status_snapshot/; the device facts are filled
// by core/device/.
//
// Optional members are left out when absent and never written as null; only the security
// posture writes null, for facts it does not know.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/assets/hook_rows.h"
#include "core/assets/local_models.h"
#include "core/assets/mcp_servers.h"
#include "core/assets/plugins.h"
#include "core/assets/runtime_rows.h"
#include "core/assets/skill_rows.h"
#include "core/browsers/browsers.h"
#include "core/catalog/provider.h"
#include "core/identity/account_rows.h"

namespace snapshot_model {

enum class CollectionLevel : std::uint8_t { off = 0, apps = 1, accounts = 2, usage = 3, activity = 4, content = 5 };
enum class EnforcementMode : std::uint8_t { monitor = 0, warn = 1, strict = 2 };
enum class HealthState : std::uint8_t { healthy = 0, unhealthy = 1, stale = 2 };
enum class Coverage : std::uint8_t { active = 0, degraded = 1, inactive = 2 };
enum class Classification : std::uint8_t { catalogued = 0, suspected = 1 };
enum class InventoryKind : std::uint8_t { mcp = 0, plugin = 1, skill = 2 };
enum class UsageSource : std::uint8_t { transcript = 0, provider_api = 1, estimate = 2, unavailable = 3 };
enum class BucketExactness : std::uint8_t { exact = 0, partial = 1, none = 2 };
enum class AiCapability : std::uint8_t { active = 0, capable = 1 };
enum class Ownership : std::uint8_t { corporate = 0, personal = 1 };
enum class InterfaceType : std::uint8_t { wifi = 0, ethernet = 1, thunderbolt = 2, vpn = 3, other = 4 };

// The written texts ("off" … "content", "monitor" …); a value outside its enumeration
// gives the first text.
std::string_view level_text(CollectionLevel v);
std::string_view mode_text(EnforcementMode v);
std::string_view health_text(HealthState v);
std::string_view coverage_text(Coverage v);
std::string_view classification_text(Classification v);
std::string_view inventory_kind_text(InventoryKind v);
std::string_view usage_source_text(UsageSource v);
std::string_view exactness_text(BucketExactness v);
std::string_view ai_capability_text(AiCapability v);
std::string_view ownership_text(Ownership v);
std::string_view interface_type_text(InterfaceType v);
// The level of a rank 0 to 5; any other rank is off.
CollectionLevel level_from_rank(std::uint8_t rank);

// The two sensor flags under `sensor` of the status record.
struct Capabilities {
  bool notifications = false;
  bool pasteboard = false;
  bool operator==(const Capabilities&) const = default;
};

// The agent's own condition (snapshot key `status`).
struct SnapshotState {
  Coverage coverage = Coverage::active;
  HealthState health = HealthState::healthy;
  std::string enrollment_state;
  std::optional<EnforcementMode> mode;
  bool consent = false;
  std::string app_version;
  std::string os_version;
  Capabilities sensor;
  bool operator==(const SnapshotState&) const = default;
};

struct AppRow {
  std::string bundle_id;
  Classification classification = Classification::catalogued;
  bool installed = false;
  bool running = false;
  std::optional<std::string> app_version;
  std::optional<std::string> last_running_at;
  bool operator==(const AppRow&) const = default;
};

struct InventoryRow {
  InventoryKind kind = InventoryKind::mcp;
  std::string tool;
  std::string name;
  std::optional<std::string> scope;
  std::optional<std::string> transport;
  std::optional<std::string> version;
  std::optional<std::string> project_hash;
  bool operator==(const InventoryRow&) const = default;
};

using SnapshotAccountRow = catalog::SnapshotAccountRow;

// One hour of token counters for one tool, account and model.
struct UsageBucketRow {
  std::string tool;
  std::string account_key;
  std::string model;
  std::string bucket_start;
  std::uint64_t input_tokens = 0, output_tokens = 0, cache_read_tokens = 0, cache_write_5m_tokens = 0,
                cache_write_1h_tokens = 0, reasoning_tokens = 0, requests = 0;
  UsageSource source = UsageSource::transcript;
  BucketExactness exactness = BucketExactness::exact;
  bool operator==(const UsageBucketRow&) const = default;
};

// --- device facts ---

struct NetworkInterface {
  std::string name;
  InterfaceType type = InterfaceType::other;
  std::string hardware_mac;
  bool is_primary = false;
  bool operator==(const NetworkInterface&) const = default;
};

struct HardwareIdentity {
  std::string platform;
  Ownership ownership = Ownership::corporate;
  std::string serial_number;
  std::string hardware_uuid;
  std::optional<std::string> provisioning_udid;
  std::string hostname;
  std::string computer_name;
  std::string model_identifier;
  std::string model_name;
  std::optional<std::string> chip;
  std::string cpu_arch;
  std::uint32_t cpu_cores = 0;
  std::uint64_t memory_bytes = 0;
  std::uint64_t storage_total_bytes = 0;
  std::vector<NetworkInterface> interfaces;
  bool operator==(const HardwareIdentity&) const = default;
};

struct SensorCapabilities {
  bool notifications = false;
  bool pasteboard = false;
  bool full_disk_access = false;
  bool es = false;
  bool nefilter = false;
  bool operator==(const SensorCapabilities&) const = default;
};

struct OsAgentState {
  std::string os_name;
  std::string os_version;
  std::string os_build;
  std::optional<std::string> kernel_version;
  std::string agent_version;
  std::string agent_health;
  SensorCapabilities sensor_capabilities;
  std::optional<std::string> level_effective;
  std::optional<std::string> locale;
  std::optional<std::string> timezone;
  std::optional<std::uint64_t> uptime_s;
  std::optional<std::string> boot_time;
  bool operator==(const OsAgentState&) const = default;
};

struct NetworkDetail {
  std::vector<std::string> local_ips;
  std::vector<std::string> dns_servers;
  bool vpn_active = false;
  std::vector<std::string> vpn_names;
  bool proxy_configured = false;
  std::string network_type;
  bool operator==(const NetworkDetail&) const = default;
};

// Three-valued facts: none is unknown (written null). `explicit_unknowns` is never
// written: when set, `sip_enabled`, `xprotect_version` and `mdm_vendor` are written as
// null while unknown; when clear they are left out while unknown.
struct SecurityPosture {
  std::optional<bool> filevault_on;
  std::optional<bool> sip_enabled;
  std::optional<bool> gatekeeper_enabled;
  std::optional<bool> firewall_enabled;
  std::optional<std::string> xprotect_version;
  std::optional<bool> mdm_enrolled;
  std::optional<std::string> mdm_vendor;
  std::optional<bool> supervised;
  std::optional<bool> screen_lock_enabled;
  std::optional<bool> auto_update_enabled;
  std::optional<bool> local_admin;
  bool explicit_unknowns = false;
  bool operator==(const SecurityPosture&) const = default;
};

// --- the document ---

// Every section starts absent; an absent list and an empty one differ for the receiver.
// The rows of the inventory, browser and account sections are written by the modules
// that make them.
struct StatusSnapshot {
  std::uint32_t schema = 1;
  bool org_attested = true;
  CollectionLevel collection_level = CollectionLevel::off;
  std::optional<std::string> snapshot_hash;
  std::optional<SnapshotState> status;
  std::optional<std::vector<AppRow>> apps;
  std::optional<std::vector<InventoryRow>> inventory;
  std::optional<std::vector<SnapshotAccountRow>> accounts;
  std::optional<std::vector<UsageBucketRow>> usage_buckets;
  std::optional<HardwareIdentity> identity;
  std::optional<OsAgentState> state;
  std::optional<SecurityPosture> security_posture;
  std::optional<NetworkDetail> network_detail;
  std::optional<std::vector<assets::RuntimeRow>> agent_installations;
  std::optional<std::vector<assets::McpServerRow>> mcp_servers;
  std::optional<std::vector<assets::PluginRow>> plugins;
  std::optional<std::vector<assets::SkillRow>> skills;
  std::optional<std::vector<assets::HookRow>> hooks;
  std::optional<std::vector<assets::LocalModelRow>> local_models;
  std::optional<std::vector<browsers::BrowserProfileRow>> browser_profiles;
  std::optional<std::vector<browsers::BrowserExtensionRow>> browser_extensions;
  std::optional<std::vector<browsers::IdeExtensionRow>> ide_extensions;
  std::optional<std::vector<status_snapshot::AccountRow>> external_accounts;
};

}  // namespace snapshot_model
