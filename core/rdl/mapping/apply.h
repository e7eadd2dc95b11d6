// Applying one selected mapping rule to one record: envelope operations, the event type
// checked against the event contract, attributes coerced to their contract types, the
// occurrence time, identifiers, model and de-duplication key, and the event itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "core/rdl/contract.h"
#include "core/rdl/event.h"
#include "core/rdl/mapping/operations.h"

namespace rdl::mapping {

// What the engine reads: the mapping document and the event contract's index.
struct Engine {
  const base::Json& doc;
  const contract::ContractIndex& contract;
};

// The process-wide document and contract (each loaded once on first use).
Engine default_engine();

// One mapped event and a copy of its block's `runtime` text (such as "claude-code").
struct MappedEvent {
  RdlEvent event;
  std::string runtime;
};

// Fallbacks an entry point hands over with a record (all absent for hook and transcript
// records).
struct RecordDefaults {
  std::optional<std::int64_t> occurred_at_ms;
  std::optional<std::string> trace_id, span_id, parent_span_id;
  std::optional<std::string> user_email;
};

// Inputs of the de-duplication key formats; absent texts count as empty.
struct DedupeKeyInputs {
  std::string kind;  // "mcp", "prompt", "session", "tool_call", "model_request"
  std::optional<std::string> id;
  std::string type;
  std::string session_id, turn_id, model;
  std::string device_id;
  std::int64_t occurred_at_ms = 0;
  std::optional<std::int64_t> duration_ms;
  // The request's token counts as their text forms, empty when absent; with the start to
  // the millisecond they tell apart two requests of one session and model in one second.
  std::string input_tokens, output_tokens;
  std::string tool_name;
};

// Applies `rule` of `block` to `record`. May remember one tool name in `state`.
std::optional<MappedEvent> apply_rule(const Engine& engine, const base::Json& block, const base::Json& rule,
                                      const base::Json& record, const RecordDefaults& defaults,
                                      MappingState& state, std::string_view device_id, std::int64_t now_ms);

// A JSON value read as an instant: RFC 3339 text, or a (textual) number whose magnitude
// gives its unit (ns above 1e17, us above 1e14, ms above 1e11, else s). Must be > 0.
std::optional<std::int64_t> value_to_epoch_ms(const base::Json& value);

// RFC 3339 text to epoch milliseconds; the fraction is truncated to milliseconds.
std::optional<std::int64_t> parse_timestamp_ms(std::string_view text);

// Checks (and converts) a value against the attribute's contract entry; nothing when it is
// refused.
std::optional<base::Json> coerce_attribute(const contract::AttributeSchema& schema, base::Json value);

// The key of a rule's `dedupe` object for an event, or nothing.
std::optional<std::string> build_dedupe_key(const base::Json& doc, const base::Json& dedupe,
                                            const base::Json& record, const EvalContext& ctx,
                                            std::int64_t occurred_at_ms, const std::optional<std::string>& session_id,
                                            const std::optional<std::string>& turn_id,
                                            const std::optional<std::string>& model, std::string_view device_id,
                                            const Attributes& attributes);

// The key text of a de-duplication kind, or nothing for an unknown kind.
std::optional<std::string> record_key_text(const DedupeKeyInputs& in);

}  // namespace rdl::mapping
