#include "core/browsers/ide.h"

#include "base/json.h"
#include "base/toml.h"
#include "core/identity/identity.h"
#include "base/unicode.h"

namespace browsers {
std::set<std::string> obsolete_keys(const std::optional<std::string>& obsolete_text) {
  std::set<std::string> out;
  if (!obsolete_text) return out;
  auto doc = base::parse_strict(*obsolete_text);
  if (!doc || !doc->is_object()) return out;
  for (const auto& [k, v] : doc->items()) out.insert(base::ascii::lower(k));
  return out;
}

std::vector<IdeExtensionRow> read_ide_extensions_json(std::string_view ide, std::string_view extensions_text,
                                                      const std::optional<std::string>& obsolete_text) {
  std::vector<IdeExtensionRow> out;
  auto doc = base::parse_strict(extensions_text);
  if (!doc || !doc->is_array()) return out;
  const auto obsolete = obsolete_keys(obsolete_text);
  for (const auto& e : *doc) {
    const base::Json* identifier = base::find_member(e, "identifier");
    const std::string* id = identifier != nullptr ? base::find_string(*identifier, "id") : nullptr;
    if (id == nullptr) continue;
    const std::string* version = base::find_string(e, "version");
    if (version != nullptr) {
      const std::string key = base::ascii::lower(*id + "-" + *version);
      bool skip = false;
      for (const auto& o : obsolete)
        if (o == key || (o.size() > key.size() && o.starts_with(key) && o[key.size()] == '-')) skip = true;
      if (skip) continue;
    }
    IdeExtensionRow row;
    row.ide = std::string(ide);
    row.extension_id = cut_name(base::ascii::lower(*id));
    if (version != nullptr) row.version = cut_name(*version);
    row.enabled = true;
    out.push_back(std::move(row));
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> parse_ide_extension_folder_name(std::string_view name) {
  const std::string lower = base::ascii::lower(name);
  std::size_t dash = std::string::npos;
  for (std::size_t i = 0; i + 1 < lower.size(); ++i) {
    if (lower[i] == '-' && lower[i + 1] >= '0' && lower[i + 1] <= '9') {
      dash = i;
      break;
    }
  }
  if (dash == std::string::npos) return std::nullopt;
  const std::string id = lower.substr(0, dash);
  if (id.empty() || id.find('.') == std::string::npos) return std::nullopt;
  std::string version = lower.substr(dash + 1);
  version = version.substr(0, version.find('-'));
  return std::make_pair(cut_name(id), cut_name(version));
}

std::set<std::string> disabled_plugin_ids(std::string_view text) {
  std::set<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = identity::trim_unicode_space(text.substr(start, end - start));
    if (!line.empty()) out.insert(std::string(line));
    start = end + 1;
  }
  return out;
}

std::optional<std::pair<std::string, std::optional<std::string>>> read_zed_extension_toml(std::string_view text) {
  auto entries = base::toml::table_entries(text);
  if (!entries) return std::nullopt;
  std::optional<std::string> id;
  std::optional<std::string> version;
  for (const auto& e : *entries) {
    if (!e.value || !e.value->is_string()) continue;
    if (e.key == "id") id = cut_name(e.value->get<std::string>());
    else if (e.key == "version") version = cut_name(e.value->get<std::string>());
  }
  if (!id) return std::nullopt;
  return std::make_pair(*id, version);
}

}  // namespace browsers
