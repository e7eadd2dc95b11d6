// The status snapshot builder: what one device sync attempt gathered becomes one
// `StatusSnapshot` (core/snapshot_model/). It chooses the sections from the collection
// level, the organisation's blocked categories and the enrollment state, fills them, puts
// every list into a fixed order with a stable sort, drops duplicate rows (the first of a
// run survives), cuts each list to its cap and computes `snapshot_hash` over the value
// forms of `status`, `apps`, `inventory` and `accounts`.
//
// The rows of the `inventory` section come from the configuration scan (inventory_rows.h).
// The builder keeps no state and takes no lock: device sync hands it copies.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/browsers/browsers.h"
#include "core/device/facts.h"
#include "core/identity/accounts.h"
#include "core/inventory/scan.h"
#include "core/rdl/path_salt.h"
#include "core/snapshot_model/records.h"

namespace status_snapshot {

// The four members of the agent status record the builder reads.
struct AgentStatusInput {
  // 0, 1, 2 the enforcement mode of an enrolled device with a policy; 3 unenrolled;
  // 4 enrolled while no policy has arrived yet.
  std::uint8_t policy_state = 3;
  bool consent = false;
  snapshot_model::HealthState health = snapshot_model::HealthState::healthy;
  snapshot_model::Coverage coverage = snapshot_model::Coverage::inactive;
};

// The six lists of the asset scan.
struct AiInventoryLists {
  std::vector<assets::RuntimeRow> agent_installations;
  std::vector<assets::McpServerRow> mcp_servers;
  std::vector<assets::PluginRow> plugins;
  std::vector<assets::SkillRow> skills;
  std::vector<assets::HookRow> hooks;
  std::vector<assets::LocalModelRow> local_models;
};

// The organisation's verified mail domains; an account whose e-mail domain is one of
// them is the organisation's own.
struct AccountContext {
  std::vector<std::string> org_domains;
};

struct SnapshotSources {
  // Consumed (reordered) by the build.
  std::vector<snapshot_model::AppRow> app_rows;
  std::vector<identity::AccountRecord> accounts;
  std::vector<snapshot_model::UsageBucketRow> usage_rows;
  // Read only.
  AgentStatusInput agent_status;
  std::string agent_version = std::string(device::kAgentVersion);
  std::string os_version;
  inventory::InventoryReply configuration;
  path_salt::PathSalt salts;
  std::set<std::string, std::less<>> blocked_categories;
  std::optional<device::DeviceRecord> device_record;
  std::optional<AiInventoryLists> ai_inventory;
  std::optional<browsers::ExtensionInventory> browser_lists;
  std::optional<AccountContext> account_context;
  snapshot_model::Capabilities sensor_flags{true, true};
  bool all_accounts_detail = false;
  std::uint8_t collection_level = 0;
};

// The caps of the lists.
inline constexpr std::size_t kAgentInstallationsCap = 50;
inline constexpr std::size_t kMcpServersCap = 500;
inline constexpr std::size_t kPluginsCap = 500;
inline constexpr std::size_t kSkillsCap = 2000;
inline constexpr std::size_t kHooksCap = 500;
inline constexpr std::size_t kLocalModelsCap = 200;
inline constexpr std::size_t kBrowserProfilesCap = 100;
inline constexpr std::size_t kBrowserExtensionsCap = 1000;
inline constexpr std::size_t kIdeExtensionsCap = 1000;
inline constexpr std::size_t kInventoryCap = 1000;
inline constexpr std::size_t kExternalAccountsCap = 50;

// Never fails. An unenrolled device (policy state 3) gets only the head at level off.
snapshot_model::StatusSnapshot build(SnapshotSources&& sources);

// The hash over the value forms of the hashed sections present (an empty list counts),
// 64 lower-case hex digits; none when none of them is present.
std::optional<std::string> snapshot_hash(const snapshot_model::StatusSnapshot& snapshot);

// "transcript" for any source other than "estimate", "unavailable" and "provider-api".
std::string normalize_account_source(std::string_view source);

}  // namespace status_snapshot
