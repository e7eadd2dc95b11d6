#include "core/inventory/lists.h"

#include <algorithm>
#include <system_error>

#include "base/json.h"
#include "core/assets/text.h"
#include "core/inventory/readers.h"

namespace inventory {

using assets::text::ascii_lower;

std::string_view skill_scope_text(SkillScope s) {
  switch (s) {
    case SkillScope::user: return "user";
    case SkillScope::project: return "project";
    case SkillScope::plugin: break;
  }
  return "plugin";
}

const std::vector<std::string_view>& ai_extension_ids() {
  static const std::vector<std::string_view> kIds = {
      "github.copilot",         "github.copilot-chat",     "openai.chatgpt",
      "codeium.codeium",        "continue.continue",       "kilocode.kilo-code",
      "sourcegraph.cody-ai",    "anthropic.claude-code",   "saoudrizwan.claude-dev",
      "tabnine.tabnine-vscode", "google.geminicodeassist", "rooveterinaryinc.roo-cline",
      "amazonwebservices.amazon-q-vscode"};
  return kIds;
}

void collect_skills(const std::filesystem::path& folder, std::string_view tool, SkillScope scope,
                    const std::optional<std::string>& project, const std::optional<std::string>& plugin,
                    std::vector<InventorySkill>& out) {
  for (const auto& entry : list_dir_sorted(folder)) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(entry / "SKILL.md", ec)) continue;
    out.push_back(InventorySkill{last_component_text(entry), std::string(tool), scope, project, plugin});
  }
}

std::vector<InventoryPlugin> claude_plugin_rows(std::string_view text) {
  std::vector<InventoryPlugin> rows;
  auto doc = base::parse_strict(text);
  if (!doc) return rows;
  const base::Json* plugins = base::find_member(*doc, "plugins");
  if (!plugins || !plugins->is_object()) return rows;
  for (const auto& [key, value] : plugins->items()) {
    InventoryPlugin row;
    const std::size_t at = key.find('@');
    row.name = key.substr(0, at);
    row.tool = "Claude Code";
    if (at != std::string::npos && at + 1 < key.size()) row.marketplace = ascii_lower(key.substr(at + 1));
    const base::Json* holder = &value;
    if (value.is_array()) holder = value.empty() ? nullptr : &value.front();
    if (holder) {
      if (const std::string* v = base::find_string(*holder, "version")) row.version = *v;
    }
    rows.push_back(std::move(row));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<std::pair<std::string, std::string>> read_marketplace_sources(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  auto doc = base::parse_strict(text);
  if (!doc || !doc->is_object()) return out;
  for (const auto& [key, value] : doc->items()) {
    const base::Json* source = base::find_member(value, "source");
    if (!source || !source->is_object()) continue;
    const std::string* kind = base::find_string(*source, "source");
    const std::string* repo = base::find_string(*source, "repo");
    if (!kind || *kind != "github" || !repo) continue;
    out.emplace_back(key, *repo);
  }
  return out;
}

std::pair<std::string, std::string> lowercase_marketplace_entry(const std::pair<std::string, std::string>& pair) {
  return {ascii_lower(pair.first), "github:" + ascii_lower(pair.second)};
}

MarketplaceSourceMap marketplace_source_map(const std::vector<std::pair<std::string, std::string>>& pairs) {
  MarketplaceSourceMap map;
  for (const auto& pair : pairs) {
    auto [name, source] = lowercase_marketplace_entry(pair);
    map.insert_or_assign(std::move(name), std::move(source));  // of names equal in lower case, the last holds
  }
  return map;
}

void attach_marketplace_sources(std::vector<InventoryPlugin>& rows, const MarketplaceSourceMap& map) {
  for (InventoryPlugin& row : rows) {
    if (!row.marketplace) continue;
    const auto it = map.find(ascii_lower(*row.marketplace));
    row.marketplace_source = it == map.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
}

std::optional<std::string> find_key_ignoring_case(const MarketplaceSourceMap& map, std::string_view name) {
  const std::string wanted = ascii_lower(name);
  std::optional<std::string> found;
  for (const auto& [key, value] : map) {
    if (ascii_lower(key) != wanted) continue;
    if (found) return std::nullopt;  // more than one
    found = value;
  }
  return found;
}

std::optional<std::string> lookup_marketplace_source(const MarketplaceSourceMap& map, std::string_view name) {
  if (const auto it = map.find(std::string(name)); it != map.end()) return it->second;
  return find_key_ignoring_case(map, name);
}

std::optional<InventoryPlugin> ide_extension_row(std::string_view label, std::string_view folder_name) {
  std::string id;
  std::optional<std::string> version;
  std::size_t cut = std::string_view::npos;
  for (std::size_t i = 0; i + 1 < folder_name.size(); ++i) {
    if (folder_name[i] == '-' && folder_name[i + 1] >= '0' && folder_name[i + 1] <= '9') {
      cut = i;
      break;
    }
  }
  if (cut == std::string_view::npos) {
    id = ascii_lower(folder_name);
  } else {
    id = ascii_lower(folder_name.substr(0, cut));
    std::size_t end = cut + 1;
    while (end < folder_name.size() && ((folder_name[end] >= '0' && folder_name[end] <= '9') || folder_name[end] == '.')) {
      ++end;
    }
    version = std::string(folder_name.substr(cut + 1, end - cut - 1));
  }
  const auto& ids = ai_extension_ids();
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) return std::nullopt;
  return InventoryPlugin{id, std::string(label), version, std::nullopt, std::nullopt};
}

}  // namespace inventory
