#include "core/catalog/app_json.h"

#include "core/catalog/text.h"

namespace catalog {
namespace {

using base::Json;

std::span<const Json> array_span(const Json& v) {
  if (!v.is_array()) return {};
  const auto& arr = v.get_ref<const Json::array_t&>();
  return {arr.data(), arr.size()};
}

// Makes the next app whose `member` is an array current; false when no app is left.
bool advance_app(std::span<const Json>& apps, EntrySlot& slot, std::string_view member) {
  while (!apps.empty()) {
    const Json& app = apps.front();
    apps = apps.subspan(1);
    if (!app.is_object()) continue;
    const Json* list = base::find_member(app, member);
    if (list == nullptr || !list->is_array()) continue;
    slot = array_span(*list);
    return true;
  }
  return false;
}

std::optional<std::string> take_domain(EntrySlot& slot) {
  while (!slot.empty()) {
    const Json& e = slot.front();
    slot = slot.subspan(1);
    if (auto s = lowercase_string_value(e)) return s;
  }
  return std::nullopt;
}

}  // namespace

DomainCursor make_domain_cursor(const Json& apps) { return DomainCursor{array_span(apps), {}}; }

ExtensionCursor make_extension_cursor(const Json* apps) {
  if (apps == nullptr) return {};
  return ExtensionCursor{array_span(*apps), {}};
}

std::optional<std::string> lowercase_string_value(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return text::ascii_lower(value.get_ref<const std::string&>());
}

std::optional<std::string> next_lowercased_domain(std::span<const Json>& apps, EntrySlot& slot) {
  while (advance_app(apps, slot, "domains"))
    if (auto d = take_domain(slot)) return d;
  return std::nullopt;
}

std::optional<std::string> next_app_domain(DomainCursor& cursor) {
  if (auto d = take_domain(cursor.entries)) return d;
  return next_lowercased_domain(cursor.apps, cursor.entries);
}

std::vector<std::string> collect_app_domains(DomainCursor cursor) {
  std::vector<std::string> out;
  while (auto d = next_app_domain(cursor)) out.push_back(std::move(*d));
  return out;
}

std::optional<ExtensionPair> extension_browser_id_pair(const Json& entry) {
  const std::string* browser = base::find_string(entry, "browser");
  const std::string* id = base::find_string(entry, "id");
  if (browser == nullptr || id == nullptr) return std::nullopt;
  return ExtensionPair{*browser, *id};
}

std::optional<ExtensionPair> next_browser_extension(ExtensionCursor& cursor) {
  for (;;) {
    while (!cursor.entries.empty()) {
      const Json& e = cursor.entries.front();
      cursor.entries = cursor.entries.subspan(1);
      if (auto p = extension_browser_id_pair(e)) return p;
    }
    if (!advance_app(cursor.apps, cursor.entries, "browser_extensions")) return std::nullopt;
  }
}

DomainSet ai_domains_from_text(std::string_view catalogue_text) {
  auto doc = base::parse_strict(catalogue_text);
  if (!doc) return {};
  const Json* apps = base::find_member(*doc, "apps");
  if (apps == nullptr || !apps->is_array()) return {};
  auto list = collect_app_domains(make_domain_cursor(*apps));
  return DomainSet(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
}

ExtensionSet read_catalog_apps(std::string_view catalogue_text) {
  auto doc = base::parse_strict(catalogue_text);
  if (!doc) return {};
  const Json* apps = base::find_member(*doc, "apps");
  ExtensionCursor cursor = make_extension_cursor(apps != nullptr && apps->is_array() ? apps : nullptr);
  ExtensionSet out;
  while (auto p = next_browser_extension(cursor)) out.insert(std::move(*p));
  return out;
}

}  // namespace catalog
