#include "core/catalog/lookups.h"

#include <algorithm>

#include "core/catalog/index.h"
#include "core/catalog/text.h"

namespace catalog {
namespace {

using base::Json;

std::vector<std::string> string_elements(const Json& app, std::string_view member) {
  std::vector<std::string> out;
  const Json* list = base::find_member(app, member);
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& e : *list)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

bool has_string_element(const Json& app, std::string_view member) {
  const Json* list = base::find_member(app, member);
  if (list == nullptr || !list->is_array()) return false;
  return std::any_of(list->begin(), list->end(), [](const Json& e) { return e.is_string(); });
}

bool browser_compatible(std::string_view listed, std::string_view asked) {
  // Chromium, the Linux distributions' build of the same browser, takes Chrome's extensions.
  if (listed == "chrome")
    return asked == "chrome" || asked == "edge" || asked == "brave" || asked == "arc" || asked == "chromium";
  if (listed == "edge") return asked == "edge";
  if (listed == "firefox") return asked == "firefox";
  return false;
}

}  // namespace

SlugMap build_slug_map(std::string_view catalogue_text) {
  SlugMap map;
  auto doc = parse_doc(catalogue_text);
  if (!doc) return map;
  for (const ContractApp& app : doc->apps) {
    if (!app.slug) continue;
    for (const auto* keys :
         {&app.bundle_ids, &app.windows_package_family_names, &app.windows_product_names, &app.linux_executables})
      for (const auto& key : *keys) map.insert_or_assign(key, *app.slug);
  }
  return map;
}

const SlugMap& init_slug_map() {
  static const SlugMap map = build_slug_map(embedded_text());
  return map;
}

std::optional<std::string> slug_for_name(std::string_view name) {
  const SlugMap& map = init_slug_map();
  auto it = map.find(std::string(name));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> collect_for_slug(std::string_view catalogue_text, std::string_view slug) {
  std::vector<std::string> out;
  auto doc = parse_doc(catalogue_text);
  if (!doc) return out;
  for (const ContractApp& app : doc->apps)
    if (app.slug && *app.slug == slug) out.insert(out.end(), app.bundle_ids.begin(), app.bundle_ids.end());
  return out;
}

std::vector<std::string> collect_for_slug(std::string_view slug) { return collect_for_slug(embedded_text(), slug); }

const std::vector<std::string>& init_sorted_names_for_slug() {
  static const std::vector<std::string> names = [] {
    auto list = collect_for_slug("cursor");
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
  }();
  return names;
}

std::vector<Json> apps_from_text(std::string_view catalogue_text) {
  auto doc = base::parse_strict(catalogue_text);
  if (!doc) return {};
  if (!doc->is_object()) return {};
  auto apps = doc->find("apps");
  if (apps == doc->end() || !apps->is_array()) return {};
  return std::move(apps->get_ref<Json::array_t&>());
}

const std::vector<Json>& init_apps_a() {
  static const std::vector<Json> apps = apps_from_text(embedded_text());
  return apps;
}

std::vector<std::string> related_names_for_slug(const std::vector<Json>& apps, std::string_view slug) {
  auto found = std::find_if(apps.begin(), apps.end(), [&](const Json& app) {
    const std::string* s = base::find_string(app, "slug");
    return s != nullptr && *s == slug;
  });
  if (found == apps.end()) return {};

  auto own = string_elements(*found, "windows_publishers");
  if (!own.empty()) return own;

  const std::string* vendor = base::find_string(*found, "vendor");
  if (vendor == nullptr) return {};
  std::vector<std::string> out;
  for (const Json& app : apps) {
    const std::string* v = base::find_string(app, "vendor");
    if (v == nullptr || *v != *vendor || !has_string_element(app, "windows_package_family_names")) continue;
    auto pubs = string_elements(app, "windows_publishers");
    out.insert(out.end(), pubs.begin(), pubs.end());
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> related_names_for_slug(std::string_view slug) {
  return related_names_for_slug(init_apps_a(), slug);
}

const DomainSet& init_ai_domains() {
  static const DomainSet set = ai_domains_from_text(embedded_text());
  return set;
}

const ExtensionSet& init_browser_extensions() {
  static const ExtensionSet set = read_catalog_apps(embedded_text());
  return set;
}

bool is_catalogued_extension(const ExtensionSet& set, std::string_view extension_id, std::string_view browser) {
  return std::any_of(set.begin(), set.end(), [&](const ExtensionPair& p) {
    return p.second == extension_id && browser_compatible(p.first, browser);
  });
}

bool is_catalogued_extension(std::string_view extension_id, std::string_view browser) {
  return is_catalogued_extension(init_browser_extensions(), extension_id, browser);
}

bool contains_trimmed(std::string_view value, const std::vector<std::string>& list) {
  std::string_view t = text::trim(value);
  if (t.empty() || list.empty()) return false;
  return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return text::trim(e) == t; });
}

}  // namespace catalog
