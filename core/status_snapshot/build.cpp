#include "core/status_snapshot/build.h"

#include <openssl/sha.h>

#include <algorithm>
#include <tuple>

#include "base/json.h"
#include "core/catalog/lookups.h"
#include "core/catalog/provider.h"
#include "core/identity/account_rows.h"
#include "core/snapshot_model/values.h"
#include "core/status_snapshot/inventory_rows.h"

namespace status_snapshot {
namespace {

using snapshot_model::CollectionLevel;
using sv = std::string_view;
using osv = std::optional<std::string_view>;

osv view(const std::optional<std::string>& s) { return s ? osv(*s) : std::nullopt; }
sv or_empty(const std::optional<std::string>& s) { return s ? sv(*s) : sv(); }

// Stable sort by `sort_key`, drop each row whose `dup_key` equals the last kept row's,
// keep at most `cap` rows.
template <class Row, class SortKey, class DupKey>
void order(std::vector<Row>& rows, SortKey sort_key, DupKey dup_key, std::size_t cap = SIZE_MAX) {
  if (rows.size() > 1) {
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return sort_key(a) < sort_key(b); });
    std::size_t kept = 1;
    for (std::size_t i = 1; i < rows.size(); ++i) {
      if (dup_key(rows[i]) == dup_key(rows[kept - 1])) continue;
      if (kept != i) rows[kept] = std::move(rows[i]);
      ++kept;
    }
    rows.resize(kept);
  }
  if (rows.size() > cap) rows.resize(cap);
}

template <class Row, class Key>
void order(std::vector<Row>& rows, Key key, std::size_t cap = SIZE_MAX) {
  order(rows, key, key, cap);
}

bool blocked(const SnapshotSources& s, std::string_view category) { return s.blocked_categories.contains(category); }

void fill_asset_sections(snapshot_model::StatusSnapshot& out, const AiInventoryLists& lists) {
  auto runtimes = lists.agent_installations;
  order(runtimes, [](const assets::RuntimeRow& r) { return std::tuple(sv(r.runtime), sv(r.binary_path)); },
        kAgentInstallationsCap);
  out.agent_installations = std::move(runtimes);

  auto mcps = lists.mcp_servers;
  order(mcps,
        [](const assets::McpServerRow& r) {
          return std::tuple(sv(r.client), sv(r.scope), sv(r.name), view(r.project_hash));
        },
        kMcpServersCap);
  out.mcp_servers = std::move(mcps);

  auto plugins = lists.plugins;
  order(
      plugins,
      [](const assets::PluginRow& r) {
        return std::tuple(sv(r.client), sv(r.name), or_empty(r.marketplace), view(r.scope), view(r.marketplace));
      },
      [](const assets::PluginRow& r) { return std::tuple(sv(r.client), sv(r.name), or_empty(r.marketplace)); },
      kPluginsCap);
  out.plugins = std::move(plugins);

  auto skills = lists.skills;
  order(skills,
        [](const assets::SkillRow& r) {
          return std::tuple(sv(r.client), sv(r.source), view(r.plugin_name), sv(r.name), view(r.path_hash));
        },
        kSkillsCap);
  out.skills = std::move(skills);

  auto hooks = lists.hooks;
  order(
      hooks,
      [](const assets::HookRow& r) {
        return std::tuple(sv(r.client), sv(r.hook_event), sv(r.source), or_empty(r.matcher), or_empty(r.command_name),
                          or_empty(r.plugin_name), view(r.hook_type), view(r.matcher), view(r.command_name),
                          view(r.plugin_name));
      },
      [](const assets::HookRow& r) {
        return std::tuple(sv(r.client), sv(r.hook_event), sv(r.source), or_empty(r.matcher), or_empty(r.command_name),
                          or_empty(r.plugin_name));
      },
      kHooksCap);
  out.hooks = std::move(hooks);

  auto models = lists.local_models;
  order(models, [](const assets::LocalModelRow& r) { return std::tuple(sv(r.runtime), sv(r.model_name)); },
        kLocalModelsCap);
  out.local_models = std::move(models);
}

// The browser sections. An extension is kept only when the AI app catalogue lists its id
// for a browser that takes it; kept rows are marked AI-related.
void fill_browser_sections(snapshot_model::StatusSnapshot& out, const browsers::ExtensionInventory& lists) {
  auto profiles = lists.browser_profiles;
  order(profiles, [](const browsers::BrowserProfileRow& r) { return std::tuple(sv(r.browser), sv(r.profile_dir)); },
        kBrowserProfilesCap);
  out.browser_profiles = std::move(profiles);

  std::vector<browsers::BrowserExtensionRow> extensions;
  for (const auto& r : lists.browser_extensions) {
    if (!catalog::is_catalogued_extension(r.extension_id, r.browser)) continue;
    extensions.push_back(r);
    extensions.back().ai_related = true;
  }
  order(extensions,
        [](const browsers::BrowserExtensionRow& r) {
          return std::tuple(sv(r.browser), sv(r.profile_dir), sv(r.extension_id));
        },
        kBrowserExtensionsCap);
  out.browser_extensions = std::move(extensions);

  auto ides = lists.ide_extensions;
  order(ides, [](const browsers::IdeExtensionRow& r) { return std::tuple(sv(r.ide), sv(r.extension_id)); },
        kIdeExtensionsCap);
  out.ide_extensions = std::move(ides);
}

std::string enrollment_state_text(std::uint8_t policy_state) {
  if (policy_state == 3) return "unenrolled";
  if (policy_state == 4) return "enrolled-no-policy-yet";
  return "enrolled-synced";
}

bool detail_kept(const SnapshotSources& s, const identity::AccountRecord& a) {
  if (s.all_accounts_detail) return true;
  if (!s.account_context || !a.email) return false;
  const std::string domain = normalized_email_domain(*a.email);
  if (domain.empty()) return false;
  for (const std::string& d : s.account_context->org_domains)
    if (normalized_email_domain(d) == domain) return true;
  return false;
}

void fill_accounts(snapshot_model::StatusSnapshot& out, SnapshotSources& s) {
  auto& accounts = s.accounts;
  for (auto& a : accounts) a.source = normalize_account_source(a.source);
  order(accounts, [](const identity::AccountRecord& a) { return std::tuple(sv(a.tool), sv(a.account_key)); });

  std::optional<std::vector<std::string>> domains;
  if (s.account_context) domains = s.account_context->org_domains;
  std::vector<AccountRow> external;
  external.reserve(accounts.size());
  for (const auto& a : accounts) external.push_back(account_row_from_record(a, s.all_accounts_detail, domains));
  order(external, [](const AccountRow& r) { return std::tuple(sv(r.tool_slug), sv(r.account_key)); },
        kExternalAccountsCap);
  out.external_accounts = std::move(external);

  std::vector<snapshot_model::SnapshotAccountRow> rows;
  rows.reserve(accounts.size());
  for (auto& a : accounts) {
    snapshot_model::SnapshotAccountRow r;
    r.tool = a.tool;
    r.account_key = a.account_key;
    r.source = a.source;
    r.email = a.email;
    r.org_ref = a.org_ref;
    r.org_name = a.org_name;
    r.plan = a.plan;
    r.seat_tier = a.seat_tier;
    r.billing_type = a.billing_type;
    rows.push_back(catalog::provider_fields_for_row(std::move(r), detail_kept(s, a)));
  }
  out.accounts = std::move(rows);
}

}  // namespace

std::string normalize_account_source(std::string_view source) {
  if (source == "estimate" || source == "unavailable" || source == "provider-api") return std::string(source);
  return "transcript";
}

std::optional<std::string> snapshot_hash(const snapshot_model::StatusSnapshot& s) {
  base::Json input = base::Json::object();
  if (s.status) input["status"] = snapshot_model::serialize_state(*s.status);
  if (s.apps) input["apps"] = snapshot_model::rows_to_values(*s.apps);
  if (s.inventory) input["inventory"] = snapshot_model::rows_to_values(*s.inventory);
  if (s.accounts) input["accounts"] = snapshot_model::rows_to_values(*s.accounts);
  if (input.empty()) return std::nullopt;
  const std::string text = base::dump_compact(input);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (unsigned char b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 0x0F];
  }
  return hex;
}

snapshot_model::StatusSnapshot build(SnapshotSources&& s) {
  snapshot_model::StatusSnapshot out;
  const bool unenrolled = s.agent_status.policy_state == 3;
  const CollectionLevel level =
      unenrolled ? CollectionLevel::off : snapshot_model::level_from_rank(s.collection_level);
  const auto rank = static_cast<std::uint8_t>(level);
  out.collection_level = level;
  if (unenrolled) return out;

  if (s.device_record) {
    out.identity = s.device_record->identity;
    snapshot_model::OsAgentState state = s.device_record->state;
    state.level_effective = std::string(snapshot_model::level_text(level));
    if (rank < 4 || blocked(s, "network_detail")) {
      state.uptime_s.reset();
      state.locale.reset();
      state.timezone.reset();
      state.boot_time.reset();
    }
    out.state = std::move(state);
    if (rank >= 1) {
      if (!blocked(s, "security_posture")) out.security_posture = s.device_record->posture;
      if (rank >= 4 && !blocked(s, "network_detail") && s.device_record->network)
        out.network_detail = s.device_record->network;
    }
  }
  if (rank == 0) return out;

  if (!blocked(s, "ai_inventory")) {
    if (s.ai_inventory) fill_asset_sections(out, *s.ai_inventory);
    if (s.browser_lists) fill_browser_sections(out, *s.browser_lists);
  }

  const AgentStatusInput& st = s.agent_status;
  snapshot_model::SnapshotState status;
  status.coverage = st.coverage;
  status.health = st.health;
  status.enrollment_state = enrollment_state_text(st.policy_state);
  if (st.policy_state <= 2) status.mode = static_cast<snapshot_model::EnforcementMode>(st.policy_state);
  status.consent = st.consent;
  status.app_version = s.agent_version;
  status.os_version = s.os_version;
  status.sensor = s.sensor_flags;
  out.status = std::move(status);

  order(s.app_rows, [](const snapshot_model::AppRow& r) { return sv(r.bundle_id); });
  out.apps = std::move(s.app_rows);

  auto inventory = inventory_rows(s.configuration, s.salts);
  order(inventory,
        [](const snapshot_model::InventoryRow& r) {
          return std::tuple(static_cast<std::uint8_t>(r.kind), sv(r.tool), sv(r.name), view(r.scope),
                            view(r.project_hash));
        },
        kInventoryCap);
  out.inventory = std::move(inventory);

  if (rank >= 2 && !blocked(s, "accounts")) fill_accounts(out, s);

  if (rank >= 3) {
    order(s.usage_rows, [](const snapshot_model::UsageBucketRow& r) {
      return std::tuple(sv(r.tool), sv(r.account_key), sv(r.model), sv(r.bucket_start));
    });
    out.usage_buckets = std::move(s.usage_rows);
  }

  out.snapshot_hash = snapshot_hash(out);
  return out;
}

}  // namespace status_snapshot
