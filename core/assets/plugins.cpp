#include "core/assets/plugins.h"

#include "base/json.h"
#include "core/assets/mcp_servers.h"
#include "core/assets/text.h"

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

}  // namespace assets
