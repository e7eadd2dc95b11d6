// The member reader under every strict document reader of this folder: one JSON object is
// read into its top-level members in text order, each with its value as a JSON tree, and
// the members are then judged by small field rules.
//
// Rules of the reader: leading and trailing JSON white space is allowed, anything else
// after the value is refused; the value must be an object; nesting is bounded; invalid
// UTF-8 is refused; number kinds are kept as written (a fraction or an exponent makes a
// float, an integer above the 64-bit ranges too). A top-level key may occur more than once:
// whether that refuses the document is the caller's rule (keys of a table may not repeat,
// unknown keys may). Inside nested objects a repeated key keeps its last value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace session_docs {

struct Member {
  std::string key;
  base::Json value;
};

// The members of the one object of `text`, in text order.
base::Result<std::vector<Member>> read_object_members(std::string_view text,
                                                      std::size_t max_depth = base::kDefaultJsonDepth);

// A text that may be absent, present as JSON null, or present as a text:
// nullopt = absent; a present nullopt inside = null.
using NullableText = std::optional<std::optional<std::string>>;

// --- error texts (they name the key) ---
std::string duplicate_field(std::string_view key);
std::string missing_field(std::string_view key);
std::string invalid_type(std::string_view key, std::string_view expected);

// --- field rules; each error text names the member's key ---

// A JSON string; null and every other type refused.
base::Result<std::string> text_field(const Member& m);
// A JSON string, or null for none.
base::Result<std::optional<std::string>> optional_text_field(const Member& m);
// A JSON string (text state) or null (null state); other types refused.
base::Result<std::optional<std::string>> nullable_text_field(const Member& m);
// A number without fraction or exponent in the signed 64-bit range.
base::Result<std::int64_t> i64_field(const Member& m);
// A number without fraction or exponent from 0 to 2^64-1.
base::Result<std::uint64_t> u64_field(const Member& m);
// true or false only.
base::Result<bool> bool_field(const Member& m);
// true, false, or null for none.
base::Result<std::optional<bool>> optional_bool_field(const Member& m);
// An array of JSON strings (empty allowed), or null for none.
base::Result<std::optional<std::vector<std::string>>> optional_text_list_field(const Member& m);
// Any JSON value; null gives none.
std::optional<base::Json> optional_json_field(const Member& m);

// Tracks which keys of a table of at most 64 fields occurred; refuses a repeated one.
class SeenFields {
 public:
  // Marks field `index` (0-based) as seen; an error naming `key` when it was seen before.
  base::Status mark(unsigned index, std::string_view key);
  bool seen(unsigned index) const { return (bits_ >> index) & 1u; }

 private:
  std::uint64_t bits_ = 0;
};

}  // namespace session_docs
