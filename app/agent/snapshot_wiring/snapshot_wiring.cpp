#include "app/agent/snapshot_wiring/snapshot_wiring.h"

#include "app/account/session/session.h"
#include "app/observe/device_info/device_info.h"
#include "app/observe/hook_bridge/observed_mcp.h"
#include "app/observe/installed/accounts.h"
#include "app/observe/installed/ext_inventory.h"
#include "app/observe/inventory/asset_inventory.h"
#include "app/observe/inventory/config_inventory.h"
#include "app/pipeline/rdl/context.h"
#include "core/cli_detect/rows.h"
#include "core/rdl/path_salt.h"
#include "core/snapshot_model/values.h"
#include "core/snapshot_model/writers.h"

namespace snapshot_wiring {
namespace {

using snapshot_model::Coverage;
using snapshot_model::HealthState;

// What one cycle gathered, read by each build of the cycle.
struct Parts final : device_sync::GatheredParts {
  inventory::InventoryReply configuration;
  path_salt::PathSalt salts;
  std::set<std::string, std::less<>> blocked;
  std::optional<status_snapshot::AiInventoryLists> ai_inventory;
  std::optional<browsers::ExtensionInventory> browser_lists;
  std::vector<identity::AccountRecord> accounts;
  std::optional<device::DeviceRecord> record;
  std::optional<status_snapshot::AccountContext> account_context;
  bool all_accounts_detail = false;
};

std::string text_of(const base::Json& v, std::string_view key) {
  const std::string* s = base::find_string(v, key);
  return s ? *s : std::string();
}

std::string_view health_word(const base::Json& status) {
  const std::string h = text_of(status, "health");
  if (h == "unhealthy") return "unhealthy";
  if (h == "stale") return "stale";
  return "healthy";
}

// The MCP rows' tools from the tools the hook bridge has seen in use.
void merge_observed(std::vector<assets::McpServerRow>& rows) {
  std::vector<observed_mcp::ServerRow> view;
  view.reserve(rows.size());
  for (const auto& r : rows) view.push_back({r.client, r.name, r.url_host, {}, std::nullopt});
  hook_bridge::merge_observed_mcp_tools(view);
  for (std::size_t i = 0; i < rows.size() && i < view.size(); ++i) {
    rows[i].tools.clear();
    for (auto& name : view[i].tools) rows[i].tools.push_back({std::move(name)});
    rows[i].tools_exactness = std::move(view[i].tools_exactness);
  }
}

status_snapshot::AiInventoryLists lists_of(inventory::InventoryRows rows) {
  return {std::move(rows.runtimes), std::move(rows.mcp_servers), std::move(rows.plugins),
          std::move(rows.skills),   std::move(rows.hooks),       std::move(rows.local_models)};
}

}  // namespace

status_snapshot::AgentStatusInput agent_status_input(const base::Json& status) {
  status_snapshot::AgentStatusInput in;
  const base::Json* enrollment = base::find_member(status, "enrollment");
  const std::string state = enrollment ? text_of(*enrollment, "state") : std::string();
  const std::string mode = enrollment ? text_of(*enrollment, "mode") : std::string();
  if (state == "enrolled-no-policy-yet") {
    in.policy_state = 4;
  } else if (state == "enrolled-synced") {
    in.policy_state = mode == "strict" ? 2 : mode == "warn" ? 1 : 0;
  } else {
    in.policy_state = 3;
  }
  in.consent = text_of(status, "consent") == "granted";
  const std::string health = text_of(status, "health");
  in.health = health == "unhealthy" ? HealthState::unhealthy : health == "stale" ? HealthState::stale : HealthState::healthy;
  const std::string coverage = text_of(status, "coverage");
  in.coverage = coverage == "active" ? Coverage::active : coverage == "degraded" ? Coverage::degraded : Coverage::inactive;
  return in;
}

std::vector<snapshot_model::AppRow> app_rows(const base::Json& status) {
  std::vector<cli_detect::AppStatusRow> rows;
  if (const base::Json* apps = base::find_member(status, "apps"); apps && apps->is_array()) {
    for (const base::Json& a : *apps) {
      if (!a.is_object()) continue;
      cli_detect::AppStatusRow r;
      r.bundle_id = text_of(a, "bundle_id");
      r.display_name = text_of(a, "display_name");
      r.vendor = text_of(a, "vendor");
      const base::Json* running = base::find_member(a, "running");
      r.running = running && running->is_boolean() && running->get<bool>();
      r.classification = text_of(a, "classification") == "suspected" ? cli_detect::Classification::suspected
                                                                     : cli_detect::Classification::catalogued;
      if (const std::string* cli = base::find_string(a, "cli_binary")) r.cli_binary = *cli;
      rows.push_back(std::move(r));
    }
  }
  std::vector<snapshot_model::AppRow> out;
  for (auto& r : cli_detect::collect_non_cli_rows(rows)) {
    out.push_back({std::move(r.bundle_id), static_cast<snapshot_model::Classification>(r.classification), r.installed,
                   r.running, std::move(r.app_version), std::move(r.last_running_at)});
  }
  return out;
}

snapshot_model::UsageBucketRow usage_row_in(const device_sync::UsageRow& r) { return device_sync::usage_row_to_model(r); }

device_sync::UsageRow usage_row_out(const snapshot_model::UsageBucketRow& r) { return device_sync::usage_row_from_model(r); }

device_sync::Snapshot to_sync_snapshot(const snapshot_model::StatusSnapshot& s) {
  device_sync::Snapshot out;
  out.collection_level = std::string(snapshot_model::level_text(s.collection_level));
  out.snapshot_hash = s.snapshot_hash;
  for (auto& [key, text] : snapshot_model::section_texts(s)) out.sections.emplace(std::string(key), std::move(text));
  if (s.usage_buckets) {
    std::vector<device_sync::UsageRow> rows;
    rows.reserve(s.usage_buckets->size());
    for (const auto& r : *s.usage_buckets) rows.push_back(usage_row_out(r));
    out.usage_buckets = std::move(rows);
  }
  return out;
}

enrollment::HardwareIdentity hardware_identity(platform::posture::PostureProbe probe) {
  if (!probe) probe = platform::posture::machine_probe();
  return [probe](enrollment::Ownership ownership, std::int64_t unix_secs) -> std::optional<base::Json> {
    const auto o = ownership == enrollment::Ownership::personal ? snapshot_model::Ownership::personal
                                                                : snapshot_model::Ownership::corporate;
    auto record = device_info::enrollment_record(probe, o, unix_secs);
    if (!record) return std::nullopt;
    return snapshot_model::serialize_hardware(record->identity);
  };
}

device_sync::Gatherers gatherers(Deps deps) {
  if (!deps.probe) deps.probe = platform::posture::machine_probe();
  if (!deps.is_personal) deps.is_personal = [] { return session::is_personal(); };
  device_sync::Gatherers g;
  g.gather = [deps](const device_sync::GatherRequest& request) {
    auto parts = std::make_shared<Parts>();
    if (request.level_rank >= 1) {
      auto port = config_inventory::make_config_inventory();
      parts->configuration = inventory::collect_assets(config_inventory::scan_folders(
          request.profile_dir, port->claude_store_app_dir(), config_inventory::process_environment()));
    }
    parts->salts = path_salt::load_salts(request.state_dir);
    parts->blocked = rdl::blocked_categories_snapshot();
    if (request.level_rank >= 1) {
      parts->browser_lists = ext_inventory::collect(parts->salts.device_salt);
      inventory::ScanOptions options;
      options.merge_observed = merge_observed;
      parts->ai_inventory = lists_of(inventory::collect_unless_refused(
          request.level_rank, parts->blocked, {request.profile_dir, parts->salts},
          [&options](const inventory::ScanInput& in) { return inventory::scan(in, options); }));
    }
    // The accounts (sent from level accounts up) also name the keys usage is recorded under.
    if (request.level_rank >= 2 && !parts->salts.device_salt.empty())
      parts->accounts = cli_scan::discover_ai_accounts(request.profile_dir, parts->salts.device_salt);
    if (auto ctx = rdl::account_context_snapshot()) {
      if (ctx->domains_known())
        parts->account_context =
            status_snapshot::AccountContext{{ctx->org_domains().begin(), ctx->org_domains().end()}};
      parts->all_accounts_detail = ctx->switch_byte() == 1;
    }
    const auto ownership = deps.is_personal() ? snapshot_model::Ownership::personal : snapshot_model::Ownership::corporate;
    parts->record = device_info::build_device_record(deps.probe, ownership, health_word(request.agent_status),
                                                     {true, true, false, false, false}, request.now_secs);
    device_sync::Gathered gathered;
    for (const auto& a : parts->accounts) gathered.accounts.push_back({a.tool, a.account_key});
    gathered.parts = std::move(parts);
    return gathered;
  };
  g.build = [](const device_sync::GatherRequest& request, const device_sync::Gathered& gathered,
               const std::optional<std::vector<device_sync::UsageRow>>& usage_rows, std::uint8_t level_rank) {
    status_snapshot::SnapshotSources s;
    if (const auto* parts = dynamic_cast<const Parts*>(gathered.parts.get())) {
      s.configuration = parts->configuration;
      s.salts = parts->salts;
      s.blocked_categories = parts->blocked;
      s.ai_inventory = parts->ai_inventory;
      s.browser_lists = parts->browser_lists;
      s.accounts = parts->accounts;
      s.device_record = parts->record;
      s.account_context = parts->account_context;
      s.all_accounts_detail = parts->all_accounts_detail;
    }
    s.app_rows = app_rows(request.agent_status);
    if (usage_rows)
      for (const auto& r : *usage_rows) s.usage_rows.push_back(usage_row_in(r));
    s.agent_status = agent_status_input(request.agent_status);
    s.agent_version = request.agent_version;
    s.os_version = request.os_version;
    s.collection_level = level_rank;
    auto snapshot = status_snapshot::build(std::move(s));
    // Without usage rows from the cycle the section stays absent.
    if (!usage_rows) snapshot.usage_buckets.reset();
    return to_sync_snapshot(snapshot);
  };
  return g;
}

}  // namespace snapshot_wiring
