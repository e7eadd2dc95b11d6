#include "core/rdl/mapping/operations.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace rdl::mapping {
namespace {

using base::Json;

// The value at the path an operand holds; nullptr when the operand is not a text or
// nothing is there.
const Json* field_at(const Json& record, const Json& operand) {
  if (!operand.is_string()) return nullptr;
  return lookup_path(record, operand.get_ref<const std::string&>());
}

const Json* member(const Json& obj, std::string_view key) { return base::find_member(obj, key); }

std::optional<Json> eval_from(const Json& doc, const Json& op, const Json& record) {
  const Json* from = member(op, "from");
  if (!from->is_string()) return std::nullopt;
  if (const Json* reject_by = member(op, "map_reject_by"); reject_by && reject_by->is_string()) {
    const Json* decision = field_at(record, *reject_by);
    if (decision && decision->is_string() && decision->get_ref<const std::string&>() == "reject")
      return Json("user_denied");
  }
  const Json* field = field_at(record, *from);
  if (is_blank(field)) return std::nullopt;
  Json value = *field;
  if (const Json* convert = member(op, "convert"); convert && convert->is_string()) {
    auto converted = eval_numeric_op(doc, convert->get_ref<const std::string&>(), value);
    if (!converted) return std::nullopt;
    value = std::move(*converted);
  }
  if (const Json* omit = member(op, "omit_if_zero"); omit && omit->is_boolean() && omit->get<bool>()) {
    auto reading = numeric_reading(value);
    if (!reading || *reading == 0.0) return std::nullopt;
  }
  if (const Json* map = member(op, "map"); map && map->is_string()) {
    const Json* maps = member(doc, "valueMaps");
    if (!maps) return std::nullopt;
    auto mapped = apply_value_map(*maps, map->get_ref<const std::string&>(), value);
    if (!mapped) return std::nullopt;
    value = std::move(*mapped);
  }
  return value;
}

std::optional<Json> eval_sum(const Json& sum, const Json& record) {
  double total = 0;
  bool any = false;
  for (const Json& path : sum) {
    const Json* field = field_at(record, path);
    if (!field) continue;
    if (auto reading = numeric_reading(*field)) {
      total += *reading;
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return number_form(total);
}

std::optional<Json> eval_length(const Json& path, const Json& record) {
  const Json* field = lookup_path(record, path.get_ref<const std::string&>());
  if (field && field->is_string())
    return Json(static_cast<std::uint64_t>(utf16_length(field->get_ref<const std::string&>())));
  const Json* len = lookup_path(record, path.get_ref<const std::string&>() + "__len");
  if (len && len->is_number_integer() && (len->is_number_unsigned() || len->get<std::int64_t>() >= 0))
    return *len;
  return std::nullopt;
}

std::optional<Json> eval_host(const Json& path, const Json& record) {
  const Json* field = lookup_path(record, path.get_ref<const std::string&>());
  if (field && field->is_string()) {
    auto host = url_host(field->get_ref<const std::string&>());
    if (!host) return std::nullopt;
    return Json(std::move(*host));
  }
  if (const Json* host = lookup_path(record, path.get_ref<const std::string&>() + "__host")) return *host;
  return std::nullopt;
}

std::optional<Json> eval_join(const Json& doc, const Json& op, const Json& record, const EvalContext& ctx) {
  std::string sep = ":";
  if (const Json* s = member(op, "sep"); s && s->is_string()) sep = s->get<std::string>();
  std::string out;
  bool first = true;
  for (const Json& element : member(op, "join")->get_ref<const Json::array_t&>()) {
    auto v = eval_op(doc, element, record, ctx);
    if (!v || is_blank(&*v)) return std::nullopt;
    if (!first) out += sep;
    out += text_form(*v);
    first = false;
  }
  return Json(std::move(out));
}

std::optional<Json> from_class(const std::optional<ToolClass>& cls, bool want_kind) {
  if (!cls) return std::nullopt;
  if (want_kind) return Json(cls->kind);
  if (!cls->category) return std::nullopt;
  return Json(*cls->category);
}

const std::string* remembered_name(const Json& record, const Json& operand, const EvalContext& ctx) {
  const Json* id = field_at(record, operand);
  if (!id || !id->is_string() || !ctx.state) return nullptr;
  auto it = ctx.state->tool_names.find(id->get_ref<const std::string&>());
  return it == ctx.state->tool_names.end() ? nullptr : &it->second;
}

}  // namespace

void MappingState::remember_tool_name(const std::string& call_id, const std::string& name) {
  if (tool_names.size() >= kStateTableLimit) tool_names.clear();
  tool_names[call_id] = name;
}

bool MappingState::insert_once(const std::string& key) {
  if (once_seen.size() >= kStateTableLimit) once_seen.clear();
  return once_seen.insert(key).second;
}

std::optional<Json> eval_op(const Json& doc, const Json& op, const Json& record, const EvalContext& ctx) {
  if (op.is_string()) {
    if (const Json* found = lookup_path(record, op.get_ref<const std::string&>())) return *found;
    return std::nullopt;
  }
  if (!op.is_object()) return std::nullopt;

  if (const Json* c = member(op, "const")) return *c;
  if (member(op, "from")) return eval_from(doc, op, record);
  if (const Json* sum = member(op, "sum"); sum && sum->is_array()) return eval_sum(*sum, record);
  if (const Json* len = member(op, "length"); len && len->is_string()) return eval_length(*len, record);
  if (const Json* host = member(op, "host"); host && host->is_string()) return eval_host(*host, record);
  if (const Json* tk = member(op, "tool_kind")) {
    const Json* name = field_at(record, *tk);
    if (!name || !name->is_string()) return std::nullopt;
    return from_class(classify_builtin_tool(doc, ctx.runtime, name), true);
  }
  if (const Json* tc = member(op, "tool_category")) {
    const Json* name = field_at(record, *tc);
    if (!name || !name->is_string()) return std::nullopt;
    return from_class(classify_builtin_tool(doc, ctx.runtime, name), false);
  }
  if (const Json* join = member(op, "join"); join && join->is_array()) return eval_join(doc, op, record, ctx);
  if (const Json* gt0 = member(op, "gt0")) {
    const Json* field = field_at(record, *gt0);
    if (is_blank(field)) return std::nullopt;
    auto reading = numeric_reading(*field);
    if (!reading) return std::nullopt;
    return Json(*reading > 0.0);
  }
  if (const Json* n = member(op, "not")) {
    const Json* field = field_at(record, *n);
    if (is_blank(field)) return std::nullopt;
    const bool is_true = (field->is_boolean() && field->get<bool>()) ||
                         (field->is_string() && field->get_ref<const std::string&>() == "true");
    return Json(!is_true);
  }
  if (const Json* lookup = member(op, "lookup")) {
    const std::string* name = remembered_name(record, *lookup, ctx);
    if (!name) return std::nullopt;
    return Json(*name);
  }
  const Json* lk = member(op, "lookup_kind");
  const Json* lc = lk ? nullptr : member(op, "lookup_category");
  if (lk || lc) {
    const std::string* name = remembered_name(record, lk ? *lk : *lc, ctx);
    if (!name) return std::nullopt;
    const Json name_value(*name);
    return from_class(classify_builtin_tool(doc, ctx.runtime, &name_value), lk != nullptr);
  }
  if (const Json* list = member(op, "list_of")) {
    const Json* field = field_at(record, *list);
    if (is_blank(field)) return std::nullopt;
    return Json::array({*field});
  }
  return std::nullopt;
}

std::optional<Json> apply_value_map(const Json& value_maps, std::string_view map_name, const Json& value) {
  const Json* map = member(value_maps, map_name);
  if (!map || !map->is_object()) return std::nullopt;
  const std::string key = text_form(value);
  auto result = [](const Json& v) -> std::optional<Json> {
    if (v.is_null()) return std::nullopt;
    return v;
  };
  if (const Json* exact = member(*map, key)) return result(*exact);
  constexpr std::string_view kPrefix = "prefix:";
  for (const auto& [k, v] : map->get_ref<const Json::object_t&>()) {
    if (k.starts_with(kPrefix) && std::string_view(key).starts_with(std::string_view(k).substr(kPrefix.size())))
      return result(v);
  }
  if (const Json* def = member(*map, "default")) return result(*def);
  return std::nullopt;
}

std::optional<Json> eval_numeric_op(const Json& doc, std::string_view unit, const Json& value) {
  const Json* units = member(doc, "units");
  const Json* u = units ? member(*units, unit) : nullptr;
  if (!u) return std::nullopt;
  std::optional<double> x;
  if (value.is_string()) x = parse_decimal(value.get_ref<const std::string&>());
  else if (value.is_number()) x = value.get<double>();
  else if (value.is_boolean()) x = value.get<bool>() ? 1.0 : 0.0;
  if (!x) return std::nullopt;
  const Json* by = member(*u, "by");
  const Json* op = member(*u, "op");
  if (!by || !by->is_number() || !op || !op->is_string()) return std::nullopt;
  const double factor = by->get<double>();
  const double r = op->get_ref<const std::string&>() == "div" ? *x / factor : *x * factor;
  if (const Json* round = member(*u, "round"); round && round->is_boolean() && round->get<bool>()) {
    if (std::isnan(r)) return Json(std::int64_t{0});
    const double rounded = std::round(r);
    if (rounded >= 9223372036854775807.0) return Json(std::numeric_limits<std::int64_t>::max());
    if (rounded <= -9223372036854775808.0) return Json(std::numeric_limits<std::int64_t>::min());
    return Json(static_cast<std::int64_t>(rounded));
  }
  if (!std::isfinite(r)) return Json(nullptr);
  return Json(r);
}

std::optional<ToolClass> classify_builtin_tool(const Json& doc, std::string_view runtime, const Json* name) {
  if (!name || !name->is_string()) return std::nullopt;
  const std::string& tool = name->get_ref<const std::string&>();
  const Json* builtin = member(doc, "builtinTools");
  std::string prefix = "mcp__";
  if (builtin)
    if (const std::string* p = base::find_string(*builtin, "mcpPrefix")) prefix = *p;
  if (tool.starts_with(prefix)) return ToolClass{"mcp", "mcp_call"};
  const Json* runtimes = builtin ? member(*builtin, "runtimes") : nullptr;
  const Json* rt = runtimes ? member(*runtimes, runtime) : nullptr;
  const Json* tools = rt ? member(*rt, "tools") : nullptr;
  if (tools && tools->is_array()) {
    for (const Json& entry : *tools) {
      const std::string* n = base::find_string(entry, "name");
      if (n && *n == tool) {
        const std::string* category = base::find_string(entry, "category");
        return ToolClass{"builtin", category ? std::optional<std::string>(*category) : std::nullopt};
      }
    }
  }
  return ToolClass{"function", "other"};
}

std::string text_form(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return base::dump_compact(value);
}

Json number_form(double value) {
  if (!std::isfinite(value)) return Json(nullptr);
  if (std::trunc(value) == value && std::fabs(value) < 9e15) return Json(static_cast<std::int64_t>(value));
  return Json(value);
}

std::optional<double> parse_decimal(std::string_view text) {
  std::string_view s = trim_white(text);
  // from_chars refuses a leading "+", which decimal texts may carry.
  if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (ptr != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity (not finite); underflow reads as (nearly) zero.
    const std::string copy(s);
    value = std::strtod(copy.c_str(), nullptr);
    ec = std::errc();
  }
  if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> numeric_reading(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return parse_decimal(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

bool within_depth(const Json& value, std::size_t max_depth) {
  std::vector<std::pair<const Json*, std::size_t>> stack{{&value, 0}};
  while (!stack.empty()) {
    auto [v, depth] = stack.back();
    stack.pop_back();
    if (!v->is_structured()) continue;
    if (depth + 1 > max_depth) return false;
    if (v->is_object()) {
      for (const auto& [k, child] : v->get_ref<const Json::object_t&>()) stack.emplace_back(&child, depth + 1);
    } else {
      for (const Json& child : v->get_ref<const Json::array_t&>()) stack.emplace_back(&child, depth + 1);
    }
  }
  return true;
}

bool is_blank(const Json* value) {
  return !value || value->is_null() || (value->is_string() && value->get_ref<const std::string&>().empty());
}

}  // namespace rdl::mapping
