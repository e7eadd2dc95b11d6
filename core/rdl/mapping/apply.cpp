#include "core/rdl/mapping/apply.h"

#include <cmath>
#include <limits>
#include <map>

#include "base/time_text.h"
#include "core/rdl/redact/hosts/hosts.h"

namespace rdl::mapping {
namespace {

using base::Json;

const Json* member(const Json& obj, std::string_view key) { return base::find_member(obj, key); }

std::optional<std::string> text_of(const std::map<std::string, Json, std::less<>>& env, std::string_view key) {
  auto it = env.find(key);
  if (it == env.end()) return std::nullopt;
  return text_form(it->second);
}

// Floor division by 1000 of a 128-bit value, saturated into 64 bits.
std::int64_t floor_secs(__int128 ms) {
  __int128 q = ms / 1000;
  if (ms % 1000 != 0 && ms < 0) --q;
  if (q > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (q < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(q);
}

std::int64_t saturate_ms(__int128 ms) {
  if (ms > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (ms < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

Exactness exactness_of(const Json& rule) {
  const std::string* e = base::find_string(rule, "exactness");
  if (e && *e == "estimate") return Exactness::estimate;
  if (e && *e == "partial") return Exactness::partial;
  return Exactness::exact;
}

// The event type of a rule for a record, before the contract check.
std::optional<std::string> resolve_event_type(const Json& doc, const Json& rule, const Json& record) {
  const Json* et = member(rule, "event_type");
  if (!et) return std::nullopt;
  if (et->is_string()) return et->get<std::string>();
  if (!et->is_object()) return std::nullopt;
  const std::string* by = base::find_string(*et, "by");
  const std::string* map = base::find_string(*et, "map");
  if (!by || !map) return std::nullopt;
  std::optional<Json> type;
  if (const Json* found = lookup_path(record, *by)) {
    const Json* maps = member(doc, "valueMaps");
    if (!maps) return std::nullopt;
    type = apply_value_map(*maps, *map, *found);
  } else {
    const Json* maps = member(doc, "valueMaps");
    const Json* m = maps ? member(*maps, *map) : nullptr;
    const Json* def = m ? member(*m, "default") : nullptr;
    if (def) type = *def;
  }
  if (!type || !type->is_string()) return std::nullopt;
  return type->get<std::string>();
}

std::optional<double> parse_number_text(const Json& value) {
  return parse_decimal(value.get_ref<const std::string&>());
}

}  // namespace

Engine default_engine() { return Engine{load_doc(), contract::load()}; }

std::optional<std::int64_t> parse_timestamp_ms(std::string_view text) {
  auto secs = usage::parse_rfc3339_secs(text);
  if (!secs) return std::nullopt;
  std::int64_t ms = 0;
  if (text.size() >= 20 && text[19] == '.') {
    int digits = 0;
    for (std::size_t i = 20; i < text.size() && digits < 3 && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
      ms = ms * 10 + (text[i] - '0');
    for (; digits < 3; ++digits) ms *= 10;
  }
  return *secs * 1000 + ms;
}

std::optional<std::int64_t> value_to_epoch_ms(const Json& value) {
  double x = 0;
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (auto ms = parse_timestamp_ms(text)) return ms;
    auto parsed = parse_decimal(text);
    if (!parsed) return std::nullopt;
    x = *parsed;
  } else if (value.is_number()) {
    x = value.get<double>();
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(x) || x <= 0) return std::nullopt;
  if (x > 1e17) x /= 1e6;
  else if (x > 1e14) x /= 1e3;
  else if (x > 1e11) {
  } else x *= 1000;
  if (x > 9.223372036854775e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::trunc(x));
}

std::optional<Json> coerce_attribute(const contract::AttributeSchema& schema, Json value) {
  if (value.is_null()) return std::nullopt;
  const std::string& type = schema.type;
  if (type == "number" || type == "integer") {
    if (value.is_string()) {
      auto parsed = parse_number_text(value);
      if (!parsed) return std::nullopt;
      value = number_form(*parsed);
    }
    if (!value.is_number()) return std::nullopt;
    const double f = value.get<double>();
    if (!std::isfinite(f)) return std::nullopt;
    if (type == "integer") {
      if (std::trunc(f) != f) return std::nullopt;
      // An integer stays exactly as it is; a float with no fractional part becomes one.
      if (value.is_number_float()) value = number_form(f);
    }
  } else if (type == "string") {
    if (value.is_number()) value = base::dump_compact(value);
    if (!value.is_string()) return std::nullopt;
  } else if (type == "boolean") {
    if (value.is_string()) {
      const std::string& s = value.get_ref<const std::string&>();
      if (s == "true") value = true;
      else if (s == "false") value = false;
      else return std::nullopt;
    }
    if (!value.is_boolean()) return std::nullopt;
  } else if (type == "object") {
    if (!value.is_object()) return std::nullopt;
  } else if (type == "array") {
    if (!value.is_array()) return std::nullopt;
  }
  if (schema.enum_values) {
    bool listed = false;
    for (const Json& e : *schema.enum_values) listed = listed || base::json_equal(e, value);
    if (!listed) return std::nullopt;
  }
  if (value.is_number() && schema.minimum && value.get<double>() < *schema.minimum) return std::nullopt;
  return value;
}

std::optional<std::string> record_key_text(const DedupeKeyInputs& in) {
  const std::string occurred_s = std::to_string(floor_secs(in.occurred_at_ms));
  if (in.kind == "model_request") {
    if (in.id) return *in.id;
    const __int128 start = static_cast<__int128>(in.occurred_at_ms) - in.duration_ms.value_or(0);
    return "fb:" + in.device_id + ":" + in.session_id + ":" + std::to_string(saturate_ms(start)) + ":" + in.model + ":" +
           in.input_tokens + ":" + in.output_tokens;
  }
  if (in.kind == "tool_call") {
    if (in.id) return *in.id;
    return "tc:" + in.session_id + ":" + in.turn_id + ":" + in.tool_name + ":0";
  }
  if (in.kind == "mcp") {
    if (in.id) return *in.id;
    return in.session_id + ":" + occurred_s;
  }
  if (in.kind == "prompt") {
    if (!in.turn_id.empty()) return in.session_id + ":" + in.turn_id;
    return in.session_id + ":" + occurred_s;
  }
  if (in.kind == "session") return in.session_id + ":" + in.type + ":" + occurred_s;
  return std::nullopt;
}

std::optional<std::string> build_dedupe_key(const Json& doc, const Json& dedupe, const Json& record,
                                            const EvalContext& ctx, std::int64_t occurred_at_ms,
                                            const std::optional<std::string>& session_id,
                                            const std::optional<std::string>& turn_id,
                                            const std::optional<std::string>& model, std::string_view device_id,
                                            const Attributes& attributes) {
  const std::string* kind = base::find_string(dedupe, "kind");
  if (!kind) return std::nullopt;
  DedupeKeyInputs in;
  in.kind = *kind;
  if (const Json* id_op = member(dedupe, "id")) {
    auto id = eval_op(doc, *id_op, record, ctx);
    if (id && !is_blank(&*id)) in.id = text_form(*id);
  }
  if (const std::string* type = base::find_string(dedupe, "type")) in.type = *type;
  in.session_id = session_id.value_or("");
  in.turn_id = turn_id.value_or("");
  in.model = model.value_or("");
  in.device_id = std::string(device_id);
  in.occurred_at_ms = occurred_at_ms;
  if (auto it = attributes.find("morvenet.timing.duration_ms"); it != attributes.end()) {
    const Json& d = it->second;
    if (d.is_number_unsigned() && d.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      in.duration_ms = static_cast<std::int64_t>(d.get<std::uint64_t>());
    else if (d.is_number_integer() && !d.is_number_unsigned())
      in.duration_ms = d.get<std::int64_t>();
  }
  if (auto it = attributes.find("gen_ai.tool.name"); it != attributes.end() && it->second.is_string())
    in.tool_name = it->second.get<std::string>();
  if (auto it = attributes.find("gen_ai.usage.input_tokens"); it != attributes.end() && it->second.is_number())
    in.input_tokens = base::dump_compact(it->second);
  if (auto it = attributes.find("gen_ai.usage.output_tokens"); it != attributes.end() && it->second.is_number())
    in.output_tokens = base::dump_compact(it->second);
  return record_key_text(in);
}

std::optional<MappedEvent> apply_rule(const Engine& engine, const Json& block, const Json& rule, const Json& record,
                                      const RecordDefaults& defaults, MappingState& state,
                                      std::string_view device_id, std::int64_t now_ms) {
  const Json& doc = engine.doc;
  // 1. Runtime.
  const std::string* runtime = base::find_string(block, "runtime");
  if (!runtime) return std::nullopt;
  const EvalContext ctx{*runtime, &state};

  // 2. Envelope values.
  std::map<std::string, Json, std::less<>> env;
  if (const Json* envelope = member(rule, "envelope"); envelope && envelope->is_object()) {
    for (const auto& [key, op] : envelope->get_ref<const Json::object_t&>()) {
      auto v = eval_op(doc, op, record, ctx);
      if (v && !is_blank(&*v)) env.emplace(key, std::move(*v));
    }
  }

  // 3. Event type, registered in the contract.
  auto event_type = resolve_event_type(doc, rule, record);
  if (!event_type || !engine.contract.event_types.contains(*event_type)) return std::nullopt;

  // 4. Attributes of the contract's dictionary, coerced to their types.
  const Json* attrs = member(rule, "attributes");
  if (!attrs || !attrs->is_object()) return std::nullopt;
  Attributes attributes;
  for (const auto& [key, op] : attrs->get_ref<const Json::object_t&>()) {
    auto schema = engine.contract.attribute_schemas.find(key);
    if (schema == engine.contract.attribute_schemas.end()) continue;
    auto v = eval_op(doc, op, record, ctx);
    if (!v) continue;
    auto coerced = coerce_attribute(schema->second, std::move(*v));
    if (!coerced) continue;
    attributes[key] = std::move(*coerced);
  }

  // 5. Occurrence time.
  std::int64_t occurred = now_ms;
  std::optional<std::int64_t> from_rule;
  if (auto it = env.find("occurred_at"); it != env.end()) from_rule = value_to_epoch_ms(it->second);
  if (from_rule) occurred = *from_rule;
  else if (defaults.occurred_at_ms) occurred = *defaults.occurred_at_ms;

  // 6, 7. Session, turn and model.
  auto session_id = text_of(env, "session_id");
  auto turn_id = text_of(env, "turn_id");
  auto model = text_of(env, "model");
  if (!model)
    if (auto it = attributes.find("gen_ai.response.model"); it != attributes.end()) model = text_form(it->second);

  // 8. De-duplication key.
  std::optional<std::string> dedupe_key;
  if (const Json* dedupe = member(rule, "dedupe"))
    dedupe_key = build_dedupe_key(doc, *dedupe, record, ctx, occurred, session_id, turn_id, model, device_id, attributes);

  // 9. Tool-name memory.
  auto call_id = attributes.find("gen_ai.tool.call.id");
  auto tool_name = attributes.find("gen_ai.tool.name");
  if (call_id != attributes.end() && tool_name != attributes.end() && call_id->second.is_string() &&
      tool_name->second.is_string())
    state.remember_tool_name(call_id->second.get_ref<const std::string&>(), tool_name->second.get_ref<const std::string&>());

  // 10. Collector.
  const std::string* collector = base::find_string(block, "collector");
  if (!collector) return std::nullopt;

  // 11. The event.
  RdlEvent ev = envelope::new_event(*event_type, *collector, Surface::desktop, occurred);
  ev.attributes = std::move(attributes);
  ev.dedupe_key = std::move(dedupe_key);
  ev.session_id = std::move(session_id);
  ev.turn_id = std::move(turn_id);
  ev.tool_slug = text_of(env, "tool_slug");
  ev.provider = text_of(env, "provider");
  ev.model = std::move(model);
  ev.trace_id = text_of(env, "trace_id");
  if (!ev.trace_id) ev.trace_id = defaults.trace_id;
  ev.span_id = text_of(env, "span_id");
  if (!ev.span_id) ev.span_id = defaults.span_id;
  ev.parent_span_id = defaults.parent_span_id;
  ev.quality.exactness = exactness_of(rule);
  if (defaults.user_email && defaults.user_email->find('@') != std::string::npos)
    ev.account_email_domain = normalize_host_name(*defaults.user_email);
  return MappedEvent{std::move(ev), *runtime};
}

}  // namespace rdl::mapping
