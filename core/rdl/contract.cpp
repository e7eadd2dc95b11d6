#include "core/rdl/contract.h"
#include "base/unicode.h"

#include <array>

namespace rdl::contract {
namespace {

constexpr std::array<std::string_view, 6> kLevelWords = {"off", "apps", "accounts", "usage", "activity", "content"};

std::optional<CollectionLevel> level_of(const base::Json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return parse_level(v->get_ref<const std::string&>());
}

const base::Json* pointer(const base::Json& root, std::initializer_list<std::string_view> path) {
  const base::Json* cur = &root;
  for (std::string_view seg : path) {
    cur = base::find_member(*cur, seg);
    if (cur == nullptr) return nullptr;
  }
  return cur;
}

AttributeSchema schema_of(const base::Json& attr) {
  AttributeSchema s;
  if (const auto* t = base::find_member(attr, "type"); t != nullptr && t->is_string()) {
    s.type = t->get<std::string>();
  }
  if (const auto* e = base::find_member(attr, "enum"); e != nullptr && e->is_array()) {
    s.enum_values.emplace(e->begin(), e->end());
  }
  if (const auto* m = base::find_member(attr, "minimum"); m != nullptr && m->is_number()) {
    s.minimum = m->get<double>();
  }
  return s;
}

}  // namespace

std::optional<CollectionLevel> parse_level(std::string_view word) {
  for (std::size_t i = 0; i < kLevelWords.size(); ++i) {
    if (word == kLevelWords[i]) return static_cast<CollectionLevel>(i);
  }
  return std::nullopt;
}

std::string_view level_word(CollectionLevel level) {
  auto i = static_cast<std::size_t>(level);
  return i < kLevelWords.size() ? kLevelWords[i] : std::string_view("off");
}

const EventTypeEntry* ContractIndex::find_type(std::string_view event_type) const {
  auto it = event_types.find(event_type);
  return it == event_types.end() ? nullptr : &it->second;
}

bool ContractIndex::matches_floor_pattern(std::string_view event_type) const {
  for (const std::string& p : type_patterns) {
    if (!p.empty() && p.back() == '*') {
      if (event_type.starts_with(std::string_view(p).substr(0, p.size() - 1))) return true;
    } else if (event_type == p) {
      return true;
    }
  }
  return false;
}

bool ContractIndex::is_listed_floor(std::string_view event_type) const {
  if (matches_floor_pattern(event_type)) return true;
  const EventTypeEntry* e = find_type(event_type);
  return e != nullptr && e->level == CollectionLevel::off;
}

const AttributeSchema* ContractIndex::attribute_schema(std::string_view key) const {
  auto it = attribute_schemas.find(key);
  return it == attribute_schemas.end() ? nullptr : &it->second;
}

std::optional<CollectionLevel> ContractIndex::attribute_level(std::string_view key) const {
  auto it = attribute_levels.find(key);
  return it == attribute_levels.end() ? std::nullopt : it->second;
}

bool ContractIndex::has_attribute(std::string_view key) const {
  return attribute_schemas.find(key) != attribute_schemas.end();
}

std::optional<CollectionLevel> ContractIndex::category_level(std::string_view category) const {
  auto it = category_levels.find(category);
  if (it == category_levels.end()) return std::nullopt;
  return it->second;
}

const std::string* ContractIndex::entity_field_category(std::string_view event_type, std::string_view field) const {
  auto t = entity_field_categories.find(event_type);
  if (t == entity_field_categories.end()) return nullptr;
  auto f = t->second.find(field);
  return f == t->second.end() ? nullptr : &f->second;
}

base::Result<ContractIndex> build_index(std::string_view document_text) {
  auto parsed = base::parse_strict(document_text);
  if (!parsed) return base::fail("the event contract does not parse: " + parsed.error().message);
  const base::Json& doc = *parsed;
  if (!doc.is_object()) return base::fail("the event contract is not a JSON object");

  const base::Json* event_types = base::find_member(doc, "eventTypes");
  const base::Json* attributes = base::find_member(doc, "attributes");
  const base::Json* categories = base::find_member(doc, "categories");
  const base::Json* env_fields = pointer(doc, {"envelope", "fields"});
  const base::Json* patterns = pointer(doc, {"floor", "typePatterns"});
  const base::Json* content = pointer(doc, {"contentKeys", "keys"});
  const base::Json* schema_version = base::find_member(doc, "schema_version");
  if (event_types == nullptr || !event_types->is_object()) return base::fail("eventTypes is not an object");
  if (attributes == nullptr || !attributes->is_object()) return base::fail("attributes is not an object");
  if (categories == nullptr || !categories->is_object()) return base::fail("categories is not an object");
  if (env_fields == nullptr || !env_fields->is_object()) return base::fail("/envelope/fields is not an object");
  if (patterns == nullptr || !patterns->is_array()) return base::fail("/floor/typePatterns is not an array");
  if (content == nullptr || !content->is_array()) return base::fail("/contentKeys/keys is not an array");
  if (schema_version == nullptr || !schema_version->is_string()) return base::fail("schema_version is not a string");

  ContractIndex idx;
  idx.schema_version = schema_version->get<std::string>();
  if (const auto* v = base::find_member(doc, "version"); v != nullptr && v->is_string()) idx.version = v->get<std::string>();

  for (const auto& [name, def] : event_types->items()) {
    EventTypeEntry entry;
    auto level = level_of(base::find_member(def, "level"));
    if (!level) return base::fail("event type " + name + " has no valid level");
    entry.level = *level;
    if (const auto* c = base::find_member(def, "category"); c != nullptr && c->is_string()) {
      entry.category = c->get<std::string>();
    }
    if (const auto* props = pointer(def, {"schema", "properties"}); props != nullptr && props->is_object()) {
      for (const auto& [key, unused] : props->items()) entry.attribute_keys.insert(key);
    }
    if (const auto* ov = base::find_member(def, "envelope_level_overrides"); ov != nullptr && ov->is_object()) {
      for (const auto& [field, word] : ov->items()) {
        if (auto l = level_of(&word)) entry.envelope_level_overrides.emplace(field, *l);
      }
    }
    idx.event_types.emplace(name, std::move(entry));
  }

  for (const auto& [key, def] : attributes->items()) {
    idx.attribute_schemas.emplace(key, schema_of(def));
    idx.attribute_levels.emplace(key, level_of(base::find_member(def, "x-level")));
  }

  for (const auto& p : *patterns) {
    if (p.is_string()) idx.type_patterns.push_back(p.get<std::string>());
  }
  for (const auto& k : *content) {
    if (k.is_string()) idx.content_keys.insert(base::ascii::lower(k.get_ref<const std::string&>()));
  }

  for (const auto& [name, def] : categories->items()) {
    idx.category_names.insert(name);
    if (auto l = level_of(base::find_member(def, "lowest_level"))) idx.category_levels.emplace(name, *l);
  }

  for (const auto& [name, def] : event_types->items()) {
    const auto* efc = base::find_member(def, "entity_field_categories");
    if (efc == nullptr || !efc->is_object()) continue;
    TextMap<std::string> fields;
    for (const auto& [field, cat] : efc->items()) {
      if (cat.is_string()) fields.emplace(field, cat.get<std::string>());
    }
    idx.entity_field_categories.emplace(name, std::move(fields));
  }

  for (const auto& [field, def] : env_fields->items()) {
    if (auto l = level_of(base::find_member(def, "level"))) idx.envelope_field_levels.emplace(field, *l);
  }
  return idx;
}

bool is_content_key(const ContractIndex& contract, std::string_view key) {
  return contract.content_keys.find(base::ascii::lower(key)) != contract.content_keys.end();
}

std::optional<CollectionLevel> field_level(const ContractIndex& contract, std::string_view event_type,
                                           std::string_view field) {
  if (const EventTypeEntry* e = contract.find_type(event_type)) {
    auto it = e->envelope_level_overrides.find(field);
    if (it != e->envelope_level_overrides.end()) return it->second;
  }
  auto it = contract.envelope_field_levels.find(field);
  if (it == contract.envelope_field_levels.end()) return std::nullopt;
  return it->second;
}

}  // namespace rdl::contract
