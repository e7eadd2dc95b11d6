#include "core/status_snapshot/inventory_rows.h"

#include <array>
#include <set>
#include <tuple>

#include "core/assets/text.h"
#include "core/inventory/mcp_entries.h"

namespace status_snapshot {
namespace {

constexpr std::size_t kNameChars = 128;

}  // namespace

std::optional<std::string> tool_slug_for_label(std::string_view label) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTable = {{
      {"Claude Code", "claude-code"},
      {"Claude Desktop", "claude"},
      {"Codex", "codex-cli"},
      {"Cursor", "cursor"},
      {"Gemini", "gemini-cli"},
  }};
  for (const auto& [l, slug] : kTable)
    if (l == label) return std::string(slug);
  return std::nullopt;
}

std::vector<snapshot_model::InventoryRow> inventory_rows(const inventory::InventoryReply& scan,
                                                         const path_salt::PathSalt& salts) {
  using snapshot_model::InventoryKind;
  std::vector<snapshot_model::InventoryRow> out;
  std::set<std::tuple<std::string, std::string, inventory::McpWire>> seen;
  for (const inventory::InventoryMcp& m : scan.mcps) {
    auto slug = tool_slug_for_label(m.app);
    if (!slug) continue;
    if (!seen.emplace(m.name, *slug, m.wire).second) continue;
    snapshot_model::InventoryRow r;
    r.kind = InventoryKind::mcp;
    r.tool = std::move(*slug);
    r.name = assets::text::cut_chars(m.name, kNameChars);
    r.transport = std::string(inventory::wire_text(m.wire));
    out.push_back(std::move(r));
  }
  for (const inventory::InventoryPlugin& p : scan.plugins) {
    auto slug = tool_slug_for_label(p.tool);
    if (!slug) continue;
    snapshot_model::InventoryRow r;
    r.kind = InventoryKind::plugin;
    r.tool = std::move(*slug);
    r.name = assets::text::cut_chars(p.name, kNameChars);
    if (p.version) r.version = assets::text::cut_chars(*p.version, kNameChars);
    out.push_back(std::move(r));
  }
  for (const inventory::InventorySkill& s : scan.skills) {
    if (s.scope == inventory::SkillScope::plugin) continue;
    auto slug = tool_slug_for_label(s.tool);
    if (!slug) continue;
    snapshot_model::InventoryRow r;
    r.kind = InventoryKind::skill;
    r.tool = std::move(*slug);
    r.name = assets::text::cut_chars(s.name, kNameChars);
    if (s.scope == inventory::SkillScope::user) {
      r.scope = "user";
    } else {
      r.scope = "project";
      if (s.project) r.project_hash = path_salt::hmac_path(salts, path_salt::kKindProject, *s.project);
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace status_snapshot
