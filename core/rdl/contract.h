// The event contract `rdl-events`: the embedded document every event is checked against,
// read once per process into an immutable index, and the collection levels.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace rdl {

// Ordered: a level includes everything below it.
enum class CollectionLevel : std::uint8_t { off = 0, apps = 1, accounts = 2, usage = 3, activity = 4, content = 5 };

namespace contract {

using TextSet = std::set<std::string, std::less<>>;
template <class V>
using TextMap = std::map<std::string, V, std::less<>>;

// The one parser of level words: exact "off", "apps", "accounts", "usage", "activity",
// "content"; anything else (also another letter case, also "") has no level.
std::optional<CollectionLevel> parse_level(std::string_view word);

// The contract's word of a level ("off" ... "content").
std::string_view level_word(CollectionLevel level);

struct AttributeSchema {
  std::string type;                                  // "" when the attribute has no string `type`
  std::optional<std::vector<base::Json>> enum_values;  // copy of `enum` when it is an array
  std::optional<double> minimum;                     // `minimum` when it is a number
};

struct EventTypeEntry {
  CollectionLevel level = CollectionLevel::off;
  std::optional<std::string> category;                // absent for floor types
  TextSet attribute_keys;                             // member names of /schema/properties
  TextMap<CollectionLevel> envelope_level_overrides;  // valid level words only
};

struct ContractIndex {
  std::string version;         // the document's "version" ("1.5")
  std::string schema_version;  // "rdl@1.0"
  std::vector<std::string> type_patterns;                  // /floor/typePatterns, in order
  TextMap<EventTypeEntry> event_types;                     // eventTypes
  TextMap<std::optional<CollectionLevel>> attribute_levels;  // x-level of every attribute
  TextMap<AttributeSchema> attribute_schemas;              // every attribute
  TextSet content_keys;                                    // /contentKeys/keys, ASCII-lower-cased
  TextSet category_names;                                  // member names of categories
  TextMap<CollectionLevel> category_levels;                // lowest_level of each category
  TextMap<TextMap<std::string>> entity_field_categories;   // type -> entity field -> category
  TextMap<CollectionLevel> envelope_field_levels;          // /envelope/fields/*/level

  // Exact, case-sensitive registration lookup; nullptr when the type is not registered.
  const EventTypeEntry* find_type(std::string_view event_type) const;
  bool is_registered(std::string_view event_type) const { return find_type(event_type) != nullptr; }
  // True when the type equals a pattern without "*" or begins with the text before the
  // "*" of a pattern that ends in "*".
  bool matches_floor_pattern(std::string_view event_type) const;
  // The policy filters' floor: a floor pattern match, or a type registered at `off`.
  bool is_listed_floor(std::string_view event_type) const;
  const AttributeSchema* attribute_schema(std::string_view key) const;
  // The x-level of an attribute; none when the key is unknown or has no level.
  std::optional<CollectionLevel> attribute_level(std::string_view key) const;
  bool has_attribute(std::string_view key) const;
  // The lowest level of a category; none when unknown or without a level.
  std::optional<CollectionLevel> category_level(std::string_view category) const;
  // The category of an entity field of a type's entity snapshots; nullptr when none.
  const std::string* entity_field_category(std::string_view event_type, std::string_view field) const;
};

// Builds an index from a contract text. Fails when the text breaks the document's
// required structure (it must parse; eventTypes, attributes, categories and
// /envelope/fields must be objects; /floor/typePatterns and /contentKeys/keys arrays;
// schema_version a string; every event type a valid `level`).
base::Result<ContractIndex> build_index(std::string_view document_text);

// The contract text the program carries, unchanged.
std::string_view document_text();

// The process-wide index of the carried contract, built once on first use (concurrent
// first callers wait for the one build) and read without locks afterwards. A carried
// document that does not validate stops the process (the build refuses such a document).
const ContractIndex& load();

// Number of times the carried document was parsed in this process (0 or 1).
int load_count();

// The key, ASCII-lower-cased, is one of the contract's content keys.
bool is_content_key(const ContractIndex& contract, std::string_view key);

// Level of an envelope field for an event type: the type's envelope_level_overrides
// first; when the type is unknown or does not list the field, the contract's envelope
// field level; none when neither lists it.
std::optional<CollectionLevel> field_level(const ContractIndex& contract, std::string_view event_type,
                                           std::string_view field);

}  // namespace contract
}  // namespace rdl
