#include "base/toml.h"

#define TOML_EXCEPTIONS 0
#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include <cctype>
#include <cmath>

namespace base::toml {
namespace {

// Converts `node`, which lies inside `depth` arrays and tables. Depth counts as the strict
// JSON reader counts it: each array or table, the node's own included, is one level, and
// one level beyond `max_depth` fails. So does a date or time value.
Result<Json> convert(const ::toml::node& node, std::size_t depth, std::size_t max_depth) {
  if ((node.is_table() || node.is_array()) && ++depth > max_depth) return fail("the value is nested too deeply");
  if (const auto* t = node.as_table()) {
    Json out = Json::object();
    for (auto&& [key, value] : *t) {
      auto v = convert(value, depth, max_depth);
      if (!v) return v;
      out[std::string(key.str())] = std::move(*v);
    }
    return out;
  }
  if (const auto* a = node.as_array()) {
    Json out = Json::array();
    for (const ::toml::node& value : *a) {
      auto v = convert(value, depth, max_depth);
      if (!v) return v;
      out.push_back(std::move(*v));
    }
    return out;
  }
  if (const auto* s = node.as_string()) return Json(s->get());
  if (const auto* i = node.as_integer()) return Json(static_cast<std::int64_t>(i->get()));
  if (const auto* f = node.as_floating_point()) {
    // JSON has no infinity or NaN.
    if (!std::isfinite(f->get())) return fail("the value is not a finite number");
    return Json(f->get());
  }
  if (const auto* b = node.as_boolean()) return Json(b->get());
  return fail("the value is a date or a time");
}

std::string lower_sentence(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace

Result<std::vector<Entry>> table_entries(std::string_view text, const std::vector<std::string_view>& table_path,
                                         std::size_t max_depth) {
  ::toml::parse_result parsed = ::toml::parse(text);
  if (!parsed) return fail("not toml: " + lower_sentence(parsed.error().description()));
  const ::toml::table* table = &parsed.table();
  for (std::string_view key : table_path) {
    const ::toml::node* next = table->get(key);
    table = next ? next->as_table() : nullptr;
    if (!table) return std::vector<Entry>{};
  }
  std::vector<Entry> out;
  for (auto&& [key, value] : *table) {
    out.push_back(Entry{std::string(key.str()), convert(value, 0, max_depth)});
  }
  return out;
}

}  // namespace base::toml
