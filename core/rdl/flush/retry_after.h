// The "retry-after" header of an answer: a number of seconds or an HTTP date.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace rdl::flush {

// Seconds to wait by the header's value, `now_ms` being the wall clock: a non-negative
// decimal integer (an optional "+", white space around it ignored; huge values saturate),
// else an HTTP date (the whole seconds from now until then, 0 when it has passed).
// Nothing when the value holds a byte other than tab and visible ASCII or space, or is
// neither form.
std::optional<std::uint64_t> parse_retry_after(std::string_view value, std::int64_t now_ms);

// Unix seconds of an HTTP date in any of its three forms: "Sun, 06 Nov 1994 08:49:37 GMT",
// "Sunday, 06-Nov-94 08:49:37 GMT" or "Sun Nov  6 08:49:37 1994".
std::optional<std::int64_t> parse_http_date(std::string_view text);

}  // namespace rdl::flush
