// The hook frame: the one JSON line that carries a hook record (or a proxy record of the
// command-line tool) to the desktop agent, over the hook pipe or through the spool file.
//
//   {"at_ms":N,"hook_ms":F,"record":{...},"runtime":"...","v":1}\n
//
// Keys in byte order, compact, only the escapes JSON requires, floats in their shortest
// round-trip form. The whole line, line feed included, is at most 16,384 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace hook_wire {

// Longest frame line, line feed included. A JSON text of this many bytes or more is never
// written.
inline constexpr std::size_t kMaxFrameLine = 16384;

// The frame line (JSON text and one line feed), or none when the JSON text would be
// 16,384 bytes or longer. `hook_ms` is written only when given and finite.
std::optional<std::string> build_frame(std::string_view runtime, std::int64_t at_ms,
                                       const base::Json& record, std::optional<double> hook_ms);

// Appends the frame's text form of `value`: compact, object keys in byte order, strings
// with only the escapes JSON requires (ill-formed UTF-8 becomes U+FFFD), floats as
// append_float writes them. A non-finite float, which JSON cannot carry, is written null.
void append_json(std::string& out, const base::Json& value);

// Appends a JSON string literal of `text` with the frame's escapes.
void append_json_string(std::string& out, std::string_view text);

// Appends the shortest decimal text that reads back as `value`, always with a fraction or
// an exponent: 3.0, 12.5, 0.00001, 1.5e-7, 1e16, 0.0. Magnitudes from 1e-5 up to below
// 1e16 are written without exponent. `value` must be finite.
void append_float(std::string& out, double value);

}  // namespace hook_wire
