#include "app/agent/desktop/observer_ports.h"

#include "app/account/session/session.h"
#include "app/observe/installed/accounts.h"
#include "app/observe/inventory/asset_inventory.h"

namespace desktop {
namespace {

// The tool and e-mail of every account the scan finds; none when it cannot run.
template <typename Row>
std::optional<std::vector<Row>> account_rows() {
  auto records = cli_scan::load_ai_accounts();
  if (!records) return std::nullopt;
  std::vector<Row> rows;
  rows.reserve(records->size());
  for (auto& r : *records) rows.push_back(Row{std::move(r.tool), std::move(r.email)});
  return rows;
}

hook_bridge::InventoryRows skill_rows() {
  inventory::SkillCache cache = inventory::skill_cache();
  hook_bridge::InventoryRows out;
  out.salt_kind = cache.salt_kind == inventory::kSaltKindOrganisation ? hook_bridge::kSaltOrg
                  : cache.salt_kind == inventory::kSaltKindDevice     ? hook_bridge::kSaltDevice
                                                                      : hook_bridge::kSaltNone;
  out.rows.reserve(cache.rows.size());
  for (auto& r : cache.rows)
    out.rows.push_back({std::move(r.client), std::move(r.name), std::move(r.source), std::move(r.plugin_name),
                        std::move(r.path_hash)});
  return out;
}

}  // namespace

ObserverPorts observer_ports() {
  ObserverPorts p;
  p.hook_handler.device_id = [] { return session::device_id(); };
  p.hook_handler.load_ai_accounts = [] { return account_rows<hook_bridge::AccountRow>(); };
  p.hook_handler.cached_inventory_rows = skill_rows;
  p.otlp_accounts = [] { return account_rows<otlp::AccountRow>(); };
  return p;
}

}  // namespace desktop
