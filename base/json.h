// The JSON layer. Objects keep their members in byte order of the keys (std::map).
//
// Outside input is read with parse_strict: duplicate member names are refused, nesting is
// bounded (so no later recursive walk can overflow the stack), only JSON white space may
// follow the value, invalid UTF-8 and lone surrogate escapes are refused (unless the caller
// asks for them to be replaced) and number kinds (integer, unsigned, float) are kept as
// written. Every text form goes through dump/dump_compact, which never throw.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace base {

using Json = nlohmann::json;

inline constexpr std::size_t kDefaultJsonDepth = 128;

// What the reader does with text that has no Unicode form: a lone surrogate escape (a
// "\ud83d" without its pair, as a JavaScript program writes half of an emoji) or an
// ill-formed UTF-8 sequence, in a string or anywhere else.
enum class InvalidText : unsigned char {
  // The document is refused. The rule for outside input, unless its reader has a reason
  // to keep a document for the rest of its content.
  refuse,
  // Each becomes U+FFFD: one per lone surrogate escape, one per maximal ill-formed
  // subpart of the UTF-8 (as utf8::lossy counts them). Every other rule stays.
  replace,
};

// Parses one JSON text strictly. `max_depth` counts nested arrays and objects: a value
// at depth max_depth is accepted, one level more is refused. With InvalidText::replace a
// text that needs no replacement costs no more than with refuse; the byte positions of an
// error in one that does are those of the replaced text.
Result<Json> parse_strict(std::string_view text, std::size_t max_depth = kDefaultJsonDepth,
                          InvalidText invalid_text = InvalidText::refuse);

// `text` with each lone surrogate escape written "\ufffd" and each ill-formed UTF-8
// sequence replaced as utf8::lossy does, or none when it has neither. Nothing else
// changes: a text that is not JSON for another reason stays so.
std::optional<std::string> replace_invalid_text(std::string_view text);

// Compact text form (no white space), invalid UTF-8 in strings replaced by U+FFFD,
// non-ASCII kept as UTF-8. Never throws.
std::string dump_compact(const Json& value);

// Indented text form (2 spaces), same rules as dump_compact.
std::string dump_pretty(const Json& value);

// Structural equality that never equates numbers of different kinds: 1 and 1.0 differ;
// a signed and an unsigned integer of the same value are equal.
bool json_equal(const Json& a, const Json& b);

// True when the value is an integer (signed or unsigned), not a float.
inline bool is_integer(const Json& v) { return v.is_number_integer(); }

// Member lookup that never throws; nullptr when `obj` is not an object or lacks `key`.
const Json* find_member(const Json& obj, std::string_view key);

// Convenience accessors for optional members of an object; nullopt-like defaults.
const std::string* find_string(const Json& obj, std::string_view key);

}  // namespace base
