// The mapping engine's entry points: hook payloads, OpenTelemetry log records and spans,
// and transcript lines become events by the rules of the mapping document. Nothing here
// fails loudly: a record no rule maps simply yields no event.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/rdl/mapping/apply.h"
#include "core/rdl/mapping/operations.h"
#include "core/rdl/mapping_doc/mapping_doc.h"

namespace rdl::mapping {

// One OpenTelemetry log record or span as the receiver decoded it. A record is a span
// exactly when `name` is present.
struct OtelRecord {
  std::optional<std::int64_t> timestamp_ms;  // log records
  std::optional<std::string> body;           // the record's event name
  std::optional<std::string> trace_id, span_id, parent_span_id;
  std::optional<std::string> name;  // span name
  std::int64_t start_ms = 0, end_ms = 0;
  base::Json::object_t attributes;  // flattened, keys as sent
  base::Json::object_t resource;
};

// Predicate over rule ids for the transcript entry points.
using RuleFilter = std::function<bool(std::string_view rule_id)>;

// True when every condition of the rule's `match` object holds for the record; `body` is
// the record's event name (OpenTelemetry only).
bool rule_matches(const base::Json& rule, const base::Json& record, const std::optional<std::string>& body);

// The first matching rule of /hooks/<runtime key>, applied.
std::optional<MappedEvent> map_hook_payload(const Engine& engine, std::string_view runtime_key,
                                            const base::Json& record, MappingState& state,
                                            std::string_view device_id, std::int64_t now_ms);
std::optional<MappedEvent> map_hook_payload(std::string_view runtime_key, const base::Json& record,
                                            MappingState& state, std::string_view device_id, std::int64_t now_ms);

// The first block (in key order) of the record's kind with a matching rule, applied after
// the renames. Rules see a log record as its attributes; a span as its attributes plus
// start_time, end_time, name, trace_id, span_id, the attributes again under `attributes`
// and the resource attributes under `resource` (so `resource.service.name` names the tool).
std::optional<MappedEvent> map_otel_record(const Engine& engine, const OtelRecord& record, MappingState& state,
                                           std::string_view device_id, std::int64_t now_ms);
std::optional<MappedEvent> map_otel_record(const OtelRecord& record, MappingState& state,
                                           std::string_view device_id, std::int64_t now_ms);

// A transcript line that may yield several events: the first accepted matching rule and
// every accepted matching `multi` rule, with `foreach` items and `once` keys.
std::vector<MappedEvent> map_transcript_document(const Engine& engine, std::string_view runtime_key,
                                                 const base::Json& line, const std::optional<std::string>& session_id,
                                                 const std::optional<std::string>& model, MappingState& state,
                                                 std::string_view device_id, std::int64_t now_ms,
                                                 const RuleFilter& filter);
std::vector<MappedEvent> map_transcript_document(std::string_view runtime_key, const base::Json& line,
                                                 const std::optional<std::string>& session_id,
                                                 const std::optional<std::string>& model, MappingState& state,
                                                 std::string_view device_id, std::int64_t now_ms,
                                                 const RuleFilter& filter);

// A transcript line that yields at most one event: the first accepted matching rule.
std::optional<MappedEvent> map_transcript_line(const Engine& engine, std::string_view runtime_key,
                                               const base::Json& line, const std::optional<std::string>& session_id,
                                               const std::optional<std::string>& model, MappingState& state,
                                               std::string_view device_id, std::int64_t now_ms,
                                               const RuleFilter& filter);
std::optional<MappedEvent> map_transcript_line(std::string_view runtime_key, const base::Json& line,
                                               const std::optional<std::string>& session_id,
                                               const std::optional<std::string>& model, MappingState& state,
                                               std::string_view device_id, std::int64_t now_ms,
                                               const RuleFilter& filter);

}  // namespace rdl::mapping
