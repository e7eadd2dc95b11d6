#include "core/rdl/mapping/engine.h"

namespace rdl::mapping {
namespace {

using base::Json;

const Json* member(const Json& obj, std::string_view key) { return base::find_member(obj, key); }

const Json* block_of(const Json& doc, std::string_view source, std::string_view runtime_key) {
  const Json* src = member(doc, source);
  return src ? member(*src, runtime_key) : nullptr;
}

const Json* rules_of(const Json& block) {
  const Json* rules = member(block, "rules");
  return rules && rules->is_array() ? rules : nullptr;
}

bool accepted(const Json& rule, const RuleFilter& filter) {
  const std::string* id = base::find_string(rule, "id");
  return id && (!filter || filter(*id));
}

bool is_true(const Json* v) { return v && v->is_boolean() && v->get<bool>(); }

// The augmented transcript record: the line with __session__ and __model__ when given.
Json augment(const Json& line, const std::optional<std::string>& session_id, const std::optional<std::string>& model) {
  Json record = line;
  if (session_id) record["__session__"] = *session_id;
  if (model) record["__model__"] = *model;
  return record;
}

// The first accepted rule of the block that matches, or nullptr.
const Json* first_accepted_match(const Json& rules, const Json& record, const RuleFilter& filter) {
  for (const Json& rule : rules)
    if (accepted(rule, filter) && rule_matches(rule, record, std::nullopt)) return &rule;
  return nullptr;
}

std::string runtime_text(const Json& block) {
  const std::string* rt = base::find_string(block, "runtime");
  return rt ? *rt : std::string();
}

// Applies one selected transcript rule to every item of the record.
void apply_items(const Engine& engine, const Json& block, const Json& rule, const Json& record, MappingState& state,
                 std::string_view device_id, std::int64_t now_ms, std::vector<MappedEvent>& out) {
  std::vector<const Json*> items;
  bool with_items = false;
  if (const Json* each = member(rule, "foreach"); each && each->is_string()) {
    with_items = true;
    const Json* list = lookup_path(record, each->get_ref<const std::string&>());
    if (!list || !list->is_array()) return;
    for (const Json& element : *list) items.push_back(&element);
  } else {
    items.push_back(nullptr);
  }
  const std::string runtime = runtime_text(block);
  const std::string* id = base::find_string(rule, "id");
  for (const Json* item : items) {
    Json item_record_storage;
    const Json* item_record = &record;
    if (with_items) {
      item_record_storage = record;
      item_record_storage["__item"] = *item;
      item_record = &item_record_storage;
    }
    if (const Json* once = member(rule, "once")) {
      const EvalContext ctx{runtime, &state};
      auto value = eval_op(engine.doc, *once, *item_record, ctx);
      if (!value || is_blank(&*value)) continue;
      const std::string key = *id + "|" + text_form(*value);
      if (!state.insert_once(key)) continue;
    }
    if (auto ev = apply_rule(engine, block, rule, *item_record, RecordDefaults{}, state, device_id, now_ms))
      out.push_back(std::move(*ev));
  }
}

}  // namespace

bool rule_matches(const Json& rule, const Json& record, const std::optional<std::string>& body) {
  const Json* match = member(rule, "match");
  if (!match || !match->is_object()) return false;
  for (const auto& [key, want] : match->get_ref<const Json::object_t&>()) {
    if (key == "body") {
      if (!want.is_string() || !body || *body != want.get_ref<const std::string&>()) return false;
    } else if (key == "exists") {
      if (!want.is_string()) return false;
      const Json* found = lookup_path(record, want.get_ref<const std::string&>());
      if (!found || found->is_null()) return false;
      if (found->is_string() && found->get_ref<const std::string&>().empty()) return false;
    } else {
      const Json* found = lookup_path(record, key);
      if (want.is_string() && want.get_ref<const std::string&>() == "first") {
        if (found && !base::json_equal(*found, Json(0))) return false;
      } else if (want.is_string() && want.get_ref<const std::string&>() == "string") {
        if (!found || !found->is_string()) return false;
      } else {
        if (!found || !base::json_equal(*found, want)) return false;
      }
    }
  }
  return true;
}

std::optional<MappedEvent> map_hook_payload(const Engine& engine, std::string_view runtime_key, const Json& record,
                                            MappingState& state, std::string_view device_id, std::int64_t now_ms) {
  const Json* block = block_of(engine.doc, "hooks", runtime_key);
  const Json* rules = block ? rules_of(*block) : nullptr;
  if (!rules || rules->empty() || !within_depth(record)) return std::nullopt;
  for (const Json& rule : *rules) {
    if (rule_matches(rule, record, std::nullopt))
      return apply_rule(engine, *block, rule, record, RecordDefaults{}, state, device_id, now_ms);
  }
  return std::nullopt;
}

std::optional<MappedEvent> map_hook_payload(std::string_view runtime_key, const Json& record, MappingState& state,
                                            std::string_view device_id, std::int64_t now_ms) {
  return map_hook_payload(default_engine(), runtime_key, record, state, device_id, now_ms);
}

std::optional<MappedEvent> map_otel_record(const Engine& engine, const OtelRecord& record, MappingState& state,
                                           std::string_view device_id, std::int64_t now_ms) {
  const Json* otel = member(engine.doc, "otel");
  if (!otel || !otel->is_object()) return std::nullopt;
  // Every later walk (copies, equality, text forms) stays within the strict reader's depth.
  for (const auto* map : {&record.attributes, &record.resource})
    for (const auto& [k, v] : *map)
      if (!within_depth(v, base::kDefaultJsonDepth - 1)) return std::nullopt;

  // Renames add the target key (when the record lacks it) and keep the source.
  Json::object_t attrs = record.attributes;
  const Json* renames = member(engine.doc, "renames");
  const Json* rows = renames ? member(*renames, "rows") : nullptr;
  if (rows && rows->is_object()) {
    for (const auto& [key, value] : record.attributes) {
      const std::string* target = base::find_string(*rows, key);
      if (target && !attrs.contains(*target)) attrs.emplace(*target, value);
    }
  }

  const bool is_span = record.name.has_value();
  Json view;
  if (is_span) {
    view = Json(attrs);
    view["start_time"] = record.start_ms;
    view["end_time"] = record.end_ms;
    view["name"] = *record.name;
    if (record.trace_id) view["trace_id"] = *record.trace_id;
    if (record.span_id) view["span_id"] = *record.span_id;
    view["attributes"] = Json(attrs);
    // The resource names the tool that sent the span (`resource.service.name`), so a span
    // block can keep to spans of its own tool.
    view["resource"] = Json(record.resource);
  } else {
    view = Json(attrs);
  }
  const std::string* event_name = nullptr;
  if (auto it = attrs.find("event.name"); it != attrs.end() && it->second.is_string())
    event_name = &it->second.get_ref<const std::string&>();

  for (const auto& [key, block] : otel->get_ref<const Json::object_t&>()) {
    const std::string* source = base::find_string(block, "source");
    const bool span_block = source && *source == "otel_span";
    if (span_block != is_span) continue;
    if (const Json* ignore = member(block, "ignore"); ignore && ignore->is_array()) {
      bool ignored = false;
      for (const Json& name : *ignore) {
        if (!name.is_string()) continue;
        const std::string& n = name.get_ref<const std::string&>();
        ignored = ignored || (record.body && *record.body == n) || (event_name && *event_name == n);
      }
      if (ignored) continue;
    }
    const Json* rules = rules_of(block);
    if (!rules) continue;
    for (const Json& rule : *rules) {
      if (!rule_matches(rule, view, record.body)) continue;
      RecordDefaults defaults;
      defaults.occurred_at_ms = is_span ? std::optional<std::int64_t>(record.end_ms) : record.timestamp_ms;
      defaults.trace_id = record.trace_id;
      defaults.span_id = record.span_id;
      defaults.parent_span_id = record.parent_span_id;
      if (auto it = record.attributes.find("user.email"); it != record.attributes.end()) {
        if (it->second.is_string()) defaults.user_email = it->second.get<std::string>();
      } else if (auto r = record.resource.find("user.email"); r != record.resource.end() && r->second.is_string()) {
        defaults.user_email = r->second.get<std::string>();
      }
      return apply_rule(engine, block, rule, view, defaults, state, device_id, now_ms);
    }
  }
  return std::nullopt;
}

std::optional<MappedEvent> map_otel_record(const OtelRecord& record, MappingState& state, std::string_view device_id,
                                           std::int64_t now_ms) {
  return map_otel_record(default_engine(), record, state, device_id, now_ms);
}

std::vector<MappedEvent> map_transcript_document(const Engine& engine, std::string_view runtime_key, const Json& line,
                                                 const std::optional<std::string>& session_id,
                                                 const std::optional<std::string>& model, MappingState& state,
                                                 std::string_view device_id, std::int64_t now_ms,
                                                 const RuleFilter& filter) {
  std::vector<MappedEvent> out;
  const Json* block = block_of(engine.doc, "transcripts", runtime_key);
  const Json* rules = block ? rules_of(*block) : nullptr;
  if (!rules || !line.is_object() || !within_depth(line)) return out;
  const Json record = augment(line, session_id, model);
  const Json* first = first_accepted_match(*rules, record, filter);
  if (!first) return out;
  std::vector<const Json*> selected{first};
  for (const Json& rule : *rules) {
    if (&rule == first) continue;
    if (accepted(rule, filter) && is_true(member(rule, "multi")) && rule_matches(rule, record, std::nullopt))
      selected.push_back(&rule);
  }
  for (const Json* rule : selected) apply_items(engine, *block, *rule, record, state, device_id, now_ms, out);
  return out;
}

std::vector<MappedEvent> map_transcript_document(std::string_view runtime_key, const Json& line,
                                                 const std::optional<std::string>& session_id,
                                                 const std::optional<std::string>& model, MappingState& state,
                                                 std::string_view device_id, std::int64_t now_ms,
                                                 const RuleFilter& filter) {
  return map_transcript_document(default_engine(), runtime_key, line, session_id, model, state, device_id, now_ms,
                                 filter);
}

std::optional<MappedEvent> map_transcript_line(const Engine& engine, std::string_view runtime_key, const Json& line,
                                               const std::optional<std::string>& session_id,
                                               const std::optional<std::string>& model, MappingState& state,
                                               std::string_view device_id, std::int64_t now_ms,
                                               const RuleFilter& filter) {
  const Json* block = block_of(engine.doc, "transcripts", runtime_key);
  const Json* rules = block ? rules_of(*block) : nullptr;
  if (!rules || !line.is_object() || !within_depth(line)) return std::nullopt;
  const Json record = augment(line, session_id, model);
  const Json* first = first_accepted_match(*rules, record, filter);
  if (!first) return std::nullopt;
  return apply_rule(engine, *block, *first, record, RecordDefaults{}, state, device_id, now_ms);
}

std::optional<MappedEvent> map_transcript_line(std::string_view runtime_key, const Json& line,
                                               const std::optional<std::string>& session_id,
                                               const std::optional<std::string>& model, MappingState& state,
                                               std::string_view device_id, std::int64_t now_ms,
                                               const RuleFilter& filter) {
  return map_transcript_line(default_engine(), runtime_key, line, session_id, model, state, device_id, now_ms, filter);
}

}  // namespace rdl::mapping
