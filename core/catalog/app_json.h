// Walks over the catalogue's generic JSON form: the web domains and the browser extensions
// of its apps. These read the document's `apps` array as JSON values, independently of the
// typed reading of index.h.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace catalog {

// (browser, extension id), both as the catalogue writes them.
using ExtensionPair = std::pair<std::string, std::string>;
using ExtensionSet = std::set<ExtensionPair>;
using DomainSet = std::set<std::string>;

// The entries of the current app's array not yet visited.
using EntrySlot = std::span<const base::Json>;

// Forward-only walk over an `apps` array and, within the current app, over its `domains`
// (DomainCursor) or `browser_extensions` (ExtensionCursor) entries. A cursor borrows the
// array: the JSON value must outlive it.
struct DomainCursor {
  std::span<const base::Json> apps;  // the apps not yet visited
  EntrySlot entries;                 // the current app's entries not yet visited
};
struct ExtensionCursor {
  std::span<const base::Json> apps;
  EntrySlot entries;
};

// A cursor over `apps` when it is an array; over nothing otherwise.
DomainCursor make_domain_cursor(const base::Json& apps);
ExtensionCursor make_extension_cursor(const base::Json* apps);

// A JSON string's text with ASCII capitals lowered (every other byte unchanged); none for
// any other JSON type.
std::optional<std::string> lowercase_string_value(const base::Json& value);

// Moves over the remaining apps: the next one that is an object with a `domains` array
// becomes current (its entries put into `slot`), and its first string entry is returned
// lowered, the entries before it dropped. None when the apps are used up.
std::optional<std::string> next_lowercased_domain(std::span<const base::Json>& apps, EntrySlot& slot);

// The next domain text, or none (for good) when every app has been visited.
std::optional<std::string> next_app_domain(DomainCursor& cursor);

// Every domain text, in document order, duplicates kept.
std::vector<std::string> collect_app_domains(DomainCursor cursor);

// (browser, id) of one `browser_extensions` entry: an object whose `browser` and `id` are
// strings; none otherwise.
std::optional<ExtensionPair> extension_browser_id_pair(const base::Json& entry);

// The next extension pair, or none (for good) when every app has been visited.
std::optional<ExtensionPair> next_browser_extension(ExtensionCursor& cursor);

// The set of app domains of a catalogue text; empty when the text does not parse or has no
// `apps` array.
DomainSet ai_domains_from_text(std::string_view text);

// The set of extension pairs of a catalogue text; empty when the text does not parse or has
// no `apps` array.
ExtensionSet read_catalog_apps(std::string_view text);

}  // namespace catalog
