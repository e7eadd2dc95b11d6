// JSON shapes: a JSON document described by the types, shaped key names, lengths and (for
// token counters only) numbers found at each place, every value seen at one place merged
// into one `JsonNode`. JSON bodies and server-sent event payloads (body.h) are shaped
// here; the summary (summary.h) reads the written nodes back.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

namespace capture_shape {

inline constexpr std::size_t kJsonShapeDepth = 32;
inline constexpr std::uint64_t kShownNumberMax = 1'000'000'000;
inline constexpr std::size_t kListedKeys = 200;

struct Range {
  std::uint64_t min = 0;
  std::uint64_t max = 0;
  void widen(const Range& o) {
    min = std::min(min, o.min);
    max = std::max(max, o.max);
  }
};
// Widens `into` by `r`; an absent `into` becomes `r`.
inline void widen(std::optional<Range>& into, const std::optional<Range>& r) {
  if (!r) return;
  if (into) into->widen(*r);
  else into = r;
}

struct JsonNode {
  bool null_seen = false;
  bool bool_seen = false;
  bool too_deep = false;
  bool number_seen = false;
  std::optional<Range> number_range;  // of the numbers that may be shown
  bool number_hidden = false;
  std::optional<Range> string_range;  // lengths in Unicode characters
  std::unique_ptr<JsonNode> items;    // merged element node of every array seen here
  std::optional<Range> array_length;  // set with `items`
  bool object_seen = false;
  std::map<std::string, std::unique_ptr<JsonNode>> keys;  // shaped keys, byte order

  // True when any value at all was seen here.
  bool saw_anything() const;
};

// The node of `value` at `depth` (callers start at 0 with `counter` off).
JsonNode summarize_json(const base::Json& value, bool counter, std::size_t depth);

// Merges `node` into `target`.
void merge_json_node(JsonNode& target, JsonNode&& node);

// The keys of an object node that are written, with their nodes, in key byte order:
// "{key}" always, the others in order until 200 are listed in all.
std::vector<std::pair<const std::string*, const JsonNode*>> listed_keys(const JsonNode& node);

// The value written for a node: one alternative object, or {"any_of": [...]}.
base::Json json_shape(const JsonNode& node);

// The compact one-line text that tells event forms apart (never written).
std::string json_form_text(const JsonNode& node);

// Inserts "length" (min equals max) or "length_min" and "length_max" into `map`.
void length_keys(base::Json& map, const Range& range);

}  // namespace capture_shape
