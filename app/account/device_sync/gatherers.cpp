#include "app/account/device_sync/gatherers.h"

#include "core/device_key/crypto_util.h"

namespace device_sync {

std::string hashed_sections_digest(const base::Json& hashed_sections) {
  const auto digest = crypto_util::sha256(base::dump_compact(hashed_sections));
  return crypto_util::hex_lower(digest);
}

Gatherers stand_in_gatherers() {
  Gatherers g;
  g.gather = [](const GatherRequest&) { return Gathered{}; };
  g.build = [](const GatherRequest& request, const Gathered&, const std::optional<std::vector<UsageRow>>& rows,
               std::uint8_t rank) {
    Snapshot s;
    s.collection_level = std::string(snapshot_level_name(rank));
    const base::Json status = request.agent_status.is_null() ? base::Json::object() : request.agent_status;
    s.sections["status"] = base::dump_compact(status);
    s.snapshot_hash = hashed_sections_digest(base::Json{{"status", status}});
    // Usage rows belong to the usage level and above.
    if (rank >= 3) s.usage_buckets = rows;
    return s;
  };
  return g;
}

std::string account_key_for_tool(const std::vector<AccountKey>& accounts, usage::UsageTool tool) {
  std::string_view slug;
  switch (tool) {
    case usage::UsageTool::claude_code: slug = "claude-code"; break;
    case usage::UsageTool::codex: slug = "chatgpt"; break;
    case usage::UsageTool::codex_cli: slug = "codex-cli"; break;
    case usage::UsageTool::gemini: slug = "gemini-cli"; break;
  }
  for (const auto& a : accounts)
    if (a.tool_slug == slug) return a.account_key;
  return "unknown";
}

}  // namespace device_sync
