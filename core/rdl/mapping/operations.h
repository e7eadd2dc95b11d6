// The operation language of the mapping rules: every value a rule puts into an event is an
// operation over the record (a path text, or an object whose first known key decides),
// evaluated against the document's value maps, units and tool lists. Also the value
// conversions the whole engine shares and the state a caller keeps between records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/json.h"
#include "core/rdl/mapping/lookup_path.h"

namespace rdl::mapping {

// Either table is emptied completely before an insertion once it holds this many entries.
inline constexpr std::size_t kStateTableLimit = 4096;

// What one record teaches about later records; owned by each caller, used by one call at a
// time (the caller holds its own lock around every call).
struct MappingState {
  std::unordered_map<std::string, std::string> tool_names;  // tool-call id -> tool name
  std::unordered_set<std::string> once_seen;                // once keys already mapped

  // Remembers (or replaces) the name of a tool-call id.
  void remember_tool_name(const std::string& call_id, const std::string& name);
  // Inserts a once key; false when it was present already.
  bool insert_once(const std::string& key);
};

// The block's `runtime` text (picks the tool lists) and the caller's state.
struct EvalContext {
  std::string_view runtime;
  const MappingState* state = nullptr;
};

// Evaluates one operation against a record; nothing when the operation gives no value.
std::optional<base::Json> eval_op(const base::Json& doc, const base::Json& op, const base::Json& record,
                                  const EvalContext& ctx);

// Looks `value` up in the value map `map_name` of `value_maps` (the document's `valueMaps`):
// exact key (its text form), then the first "prefix:" key in key order, then "default";
// a null entry gives nothing.
std::optional<base::Json> apply_value_map(const base::Json& value_maps, std::string_view map_name,
                                          const base::Json& value);

// Converts a value by the unit `unit` of the document's `units`: divides or multiplies by
// `by`; `round` gives a signed integer (half away from zero, saturating), otherwise a float
// (null when not finite).
std::optional<base::Json> eval_numeric_op(const base::Json& doc, std::string_view unit, const base::Json& value);

struct ToolClass {
  std::string kind;                     // "mcp", "builtin" or "function"
  std::optional<std::string> category;  // absent for a listed tool without category
  bool operator==(const ToolClass&) const = default;
};

// Classifies a tool name for a runtime text by the document's `builtinTools`; nothing when
// `name` is not a text (or is nullptr).
std::optional<ToolClass> classify_builtin_tool(const base::Json& doc, std::string_view runtime,
                                               const base::Json* name);

// --- value conversions shared by the engine ---

// A text is itself; null is "null"; every other value is its compact JSON text.
std::string text_form(const base::Json& value);

// An integral value of magnitude below 9e15 becomes a signed integer, any other finite
// value a float, a non-finite value null.
base::Json number_form(double value);

// A decimal floating number of the whole text after trimming; nothing when it does not
// parse or is not finite.
std::optional<double> parse_decimal(std::string_view text);

// Booleans read 1 or 0, numbers their floating value, texts as parse_decimal.
std::optional<double> numeric_reading(const base::Json& value);

// Length of a text in UTF-16 code units.
std::size_t utf16_length(std::string_view text);

// True when no array or object inside `value` is nested deeper than `max_depth` levels
// (the strict reader's limit). Walks without recursion, so it is safe on any value.
bool within_depth(const base::Json& value, std::size_t max_depth = base::kDefaultJsonDepth);

// Absent, null or the empty text.
bool is_blank(const base::Json* value);

}  // namespace rdl::mapping
