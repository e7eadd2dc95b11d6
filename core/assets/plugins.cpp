#include "core/assets/plugins.h"

#include "base/json.h"
#include "core/assets/mcp_servers.h"
#include "core/assets/json_out.h"
#include "core/assets/text.h"
#include "core/rdl/text_helpers.h"

namespace assets {
namespace {

std::optional<std::string> cut_string(const base::Json& obj, std::string_view key) {
  const std::string* s = base::find_string(obj, key);
  if (!s) return std::nullopt;
  return text::cut_chars(*s, kMaxMcpText);
}

}  // namespace

std::vector<InstalledPluginEntry> installed_plugins(std::string_view text) {
  std::vector<InstalledPluginEntry> out;
  auto doc = base::parse_strict(text);
  if (!doc) return out;
  const base::Json* map = base::find_member(*doc, "plugins");
  if (!map || !map->is_object()) map = doc->is_object() ? &*doc : nullptr;
  if (!map) return out;
  for (const auto& [key, value] : map->items()) {
    if (key == "version") continue;
    const std::size_t at = key.find('@');
    InstalledPluginEntry base_entry;
    base_entry.name = text::cut_chars(std::string_view(key).substr(0, at), kMaxMcpText);
    if (at != std::string::npos) base_entry.marketplace = text::cut_chars(std::string_view(key).substr(at + 1), kMaxMcpText);
    auto add = [&](const base::Json& element) {
      InstalledPluginEntry e = base_entry;
      e.version = cut_string(element, "version");
      e.scope = cut_string(element, "scope");
      if (const std::string* p = base::find_string(element, "installPath")) e.install_path = *p;
      out.push_back(std::move(e));
    };
    if (value.is_array()) {
      for (const base::Json& element : value) add(element);
    } else if (value.is_object()) {
      add(value);
    }
  }
  return out;
}

std::map<std::string, bool> enabled_plugins(std::string_view settings_text) {
  std::map<std::string, bool> out;
  auto doc = base::parse_strict(settings_text);
  if (!doc) return out;
  const base::Json* map = base::find_member(*doc, "enabledPlugins");
  if (!map || !map->is_object()) return out;
  for (const auto& [key, value] : map->items())
    if (value.is_boolean()) out.emplace(key, value.get<bool>());
  return out;
}

std::optional<std::pair<std::string, std::string>> github_marketplace_entry(
    const std::pair<std::string, std::string>& name_and_repository) {
  if (!is_owner_repo_slug(name_and_repository.second)) return std::nullopt;
  return std::pair(name_and_repository.first, "github:" + name_and_repository.second);
}

std::string plugin_key(const InstalledPluginEntry& entry) {
  return entry.marketplace ? entry.name + "@" + *entry.marketplace : entry.name;
}

std::string write_plugin_row(const PluginRow& row) {
  auto count = [](std::optional<std::uint32_t> n) -> std::optional<std::uint64_t> {
    if (!n) return std::nullopt;
    return *n;
  };
  std::string out;
  json_out::open(out, "client", row.client);
  json_out::member(out, "name", row.name);
  json_out::optional(out, "marketplace", row.marketplace);
  json_out::optional(out, "marketplace_source", row.marketplace_source);
  json_out::optional(out, "version", row.version);
  json_out::optional(out, "scope", row.scope);
  json_out::optional(out, "enabled", row.enabled);
  json_out::optional(out, "has_hooks", row.has_hooks);
  json_out::optional(out, "has_mcp", row.has_mcp);
  json_out::optional(out, "skill_count", count(row.skill_count));
  json_out::optional(out, "command_count", count(row.command_count));
  json_out::optional(out, "agent_count", count(row.agent_count));
  out += '}';
  return out;
}

}  // namespace assets
