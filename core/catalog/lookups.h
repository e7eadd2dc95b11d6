// Lookups derived from the catalogue besides CatalogIndex: the name-to-slug map, the
// bundle identifiers of one app, the apps as JSON values (for the publishers of an app), the
// AI domain set and the catalogued browser extension set. Each process-wide value is built
// once on first use (concurrent first users wait for the one build) and is read-only after.
// A text that does not parse, or lacks an `apps` array, leaves the value empty.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "core/catalog/app_json.h"

namespace catalog {

using SlugMap = std::unordered_map<std::string, std::string>;

// Key -> slug for every app with a slug: its bundle_ids, then windows_package_family_names,
// then windows_product_names, then linux_executables; a key listed by two apps maps to the
// later app's slug. Typed reading (parse_doc), no validation rules.
SlugMap build_slug_map(std::string_view catalogue_text);
const SlugMap& init_slug_map();

// Exact (case-sensitive) lookup in the process-wide name-to-slug map.
std::optional<std::string> slug_for_name(std::string_view name);

// The bundle_ids of every app whose slug equals `slug`, in document order.
std::vector<std::string> collect_for_slug(std::string_view catalogue_text, std::string_view slug);
std::vector<std::string> collect_for_slug(std::string_view slug);

// collect_for_slug("cursor"), sorted in byte order without duplicates; built once.
const std::vector<std::string>& init_sorted_names_for_slug();

// The elements of the document's `apps` array as generic JSON values.
std::vector<base::Json> apps_from_text(std::string_view catalogue_text);
const std::vector<base::Json>& init_apps_a();

// The Windows publishers of the first app whose slug is `slug`: its own
// `windows_publishers` as written when it has any; otherwise the sorted, distinct
// publishers of every app of the same vendor that lists a package family name.
std::vector<std::string> related_names_for_slug(const std::vector<base::Json>& apps, std::string_view slug);
std::vector<std::string> related_names_for_slug(std::string_view slug);

// Every app's `domains`, ASCII-lowered, as one ordered set.
const DomainSet& init_ai_domains();

// Every well-formed (browser, id) pair of the apps' `browser_extensions`.
const ExtensionSet& init_browser_extensions();

// True when `set` lists `extension_id` under a browser compatible with `browser`: a pair
// for "chrome" counts in "chrome", "edge", "brave", "arc" and "chromium"; "edge" only in "edge";
// "firefox" only in "firefox"; any other browser in none.
bool is_catalogued_extension(const ExtensionSet& set, std::string_view extension_id, std::string_view browser);
bool is_catalogued_extension(std::string_view extension_id, std::string_view browser);

// True when `text`, trimmed of white space, is not empty and equals some element of `list`
// trimmed the same way (letter case counts).
bool contains_trimmed(std::string_view text, const std::vector<std::string>& list);

}  // namespace catalog
