// Small text helpers of the inventory records: trimming, cutting to a number of
// characters and ASCII lower-casing. Texts are UTF-8; malformed input is never an error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace assets::text {

// `s` without leading and trailing Unicode white space.
std::string_view trim(std::string_view s);

// The first `max_chars` characters (Unicode scalars) of `s`; `s` itself when shorter.
std::string cut_chars(std::string_view s, std::size_t max_chars);

// `s` with the ASCII letters lower-cased; every other byte unchanged.
std::string ascii_lower(std::string_view s);

}  // namespace assets::text
