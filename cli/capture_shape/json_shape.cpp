#include "cli/capture_shape/json_shape.h"

#include "base/utf8.h"
#include "cli/capture_shape/schema_word.h"

namespace capture_shape {

bool JsonNode::saw_anything() const {
  return null_seen || bool_seen || too_deep || number_seen || string_range || items || object_seen;
}

namespace {

// Merges the summary of `value` into `node` directly, which is what summarizing it alone
// and merging the result would give, without a node per array element.
void summarize_into(JsonNode& node, const base::Json& value, bool counter, std::size_t depth) {
  if (depth > kJsonShapeDepth) {
    node.too_deep = true;
    return;
  }
  switch (value.type()) {
    case base::Json::value_t::null: node.null_seen = true; break;
    case base::Json::value_t::boolean: node.bool_seen = true; break;
    case base::Json::value_t::number_unsigned:
    case base::Json::value_t::number_integer:
    case base::Json::value_t::number_float: {
      node.number_seen = true;
      // Only a non-negative integer under a counter key may be shown; negative numbers,
      // fractions, exponents (read as floats) and larger integers never are.
      std::optional<std::uint64_t> shown;
      if (counter && value.is_number_unsigned()) shown = value.get<std::uint64_t>();
      else if (counter && value.is_number_integer() && value.get<std::int64_t>() >= 0)
        shown = static_cast<std::uint64_t>(value.get<std::int64_t>());
      if (shown && *shown <= kShownNumberMax) widen(node.number_range, Range{*shown, *shown});
      else node.number_hidden = true;
      break;
    }
    case base::Json::value_t::string: {
      const auto n = static_cast<std::uint64_t>(base::utf8::count_scalars(value.get_ref<const std::string&>()));
      widen(node.string_range, Range{n, n});
      break;
    }
    case base::Json::value_t::array: {
      const auto& arr = value.get_ref<const base::Json::array_t&>();
      if (!node.items) node.items = std::make_unique<JsonNode>();
      for (const auto& el : arr) summarize_into(*node.items, el, false, depth + 1);
      widen(node.array_length, Range{arr.size(), arr.size()});
      break;
    }
    case base::Json::value_t::object: {
      node.object_seen = true;
      for (const auto& [key, member] : value.get_ref<const base::Json::object_t&>()) {
        std::string shaped = key_shape(key);
        const bool member_counter = shaped == key && is_counter_key(key);
        auto& slot = node.keys[std::move(shaped)];
        if (!slot) slot = std::make_unique<JsonNode>();
        summarize_into(*slot, member, member_counter, depth + 1);
      }
      break;
    }
    default: break;  // binary values do not come from the JSON reader
  }
}

}  // namespace

JsonNode summarize_json(const base::Json& value, bool counter, std::size_t depth) {
  JsonNode node;
  summarize_into(node, value, counter, depth);
  return node;
}

void merge_json_node(JsonNode& target, JsonNode&& node) {
  target.null_seen |= node.null_seen;
  target.bool_seen |= node.bool_seen;
  target.too_deep |= node.too_deep;
  target.number_seen |= node.number_seen;
  target.number_hidden |= node.number_hidden;
  target.object_seen |= node.object_seen;
  widen(target.number_range, node.number_range);
  widen(target.string_range, node.string_range);
  if (node.items) {
    widen(target.array_length, node.array_length);
    if (target.items) merge_json_node(*target.items, std::move(*node.items));
    else target.items = std::move(node.items);
  }
  for (auto& [key, child] : node.keys) {
    auto& slot = target.keys[key];
    if (slot) merge_json_node(*slot, std::move(*child));
    else slot = std::move(child);
  }
}

std::vector<std::pair<const std::string*, const JsonNode*>> listed_keys(const JsonNode& node) {
  std::vector<std::pair<const std::string*, const JsonNode*>> out;
  const bool placeholder = node.keys.contains("{key}");
  const std::size_t others = placeholder ? kListedKeys - 1 : kListedKeys;
  std::size_t taken = 0;
  for (const auto& [key, child] : node.keys) {
    if (key == "{key}") {
      out.emplace_back(&key, child.get());
    } else if (taken < others) {
      out.emplace_back(&key, child.get());
      ++taken;
    }
  }
  return out;
}

void length_keys(base::Json& map, const Range& range) {
  if (range.min == range.max) {
    map["length"] = range.min;
  } else {
    map["length_min"] = range.min;
    map["length_max"] = range.max;
  }
}

base::Json json_shape(const JsonNode& node) {
  base::Json alternatives = base::Json::array();
  auto typed = [](const char* type) { return base::Json{{"type", type}}; };
  if (node.null_seen) alternatives.push_back(typed("null"));
  if (node.bool_seen) alternatives.push_back(typed("bool"));
  if (node.too_deep) alternatives.push_back(typed("truncated_depth"));
  if (node.number_seen) {
    base::Json n = typed("number");
    if (!node.number_hidden && node.number_range) {
      if (node.number_range->min == node.number_range->max) {
        n["value"] = node.number_range->min;
      } else {
        n["value_min"] = node.number_range->min;
        n["value_max"] = node.number_range->max;
      }
    }
    alternatives.push_back(std::move(n));
  }
  if (node.string_range) {
    base::Json s = typed("string");
    length_keys(s, *node.string_range);
    alternatives.push_back(std::move(s));
  }
  if (node.items) {
    base::Json a = typed("array");
    if (node.array_length) length_keys(a, *node.array_length);
    if (node.items->saw_anything()) a["items"] = json_shape(*node.items);
    alternatives.push_back(std::move(a));
  }
  if (node.object_seen) {
    base::Json o = typed("object");
    base::Json keys = base::Json::object();
    const auto listed = listed_keys(node);
    for (const auto& [key, child] : listed) keys[*key] = json_shape(*child);
    o["keys"] = std::move(keys);
    if (node.keys.size() > listed.size()) o["omitted_keys"] = static_cast<std::uint64_t>(node.keys.size() - listed.size());
    alternatives.push_back(std::move(o));
  }
  if (alternatives.size() == 1) return std::move(alternatives[0]);
  return base::Json{{"any_of", std::move(alternatives)}};
}

std::string json_form_text(const JsonNode& node) {
  std::vector<std::string> parts;
  if (node.null_seen) parts.emplace_back("null");
  if (node.bool_seen) parts.emplace_back("bool");
  if (node.too_deep) parts.emplace_back("deep");
  if (node.number_seen) parts.emplace_back("num");
  if (node.string_range) parts.emplace_back("str");
  if (node.items) parts.push_back("[" + json_form_text(*node.items) + "]");
  if (node.object_seen) {
    std::string o = "{";
    const auto listed = listed_keys(node);
    bool first = true;
    for (const auto& [key, child] : listed) {
      if (!first) o += ',';
      first = false;
      o += *key;
      o += ':';
      o += json_form_text(*child);
    }
    if (node.keys.size() > listed.size()) {
      if (!first) o += ',';
      o += "\u2026";
    }
    o += '}';
    parts.push_back(std::move(o));
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '|';
    out += parts[i];
  }
  return out;
}

}  // namespace capture_shape
