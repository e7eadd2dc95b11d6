// Lookup functions over the generated Unicode tables (tools/gen-unicode). Internal to
// base: other modules use base/unicode.h.
#pragma once

#include <cstdint>

namespace base::unicode::tables {

// Bits of flags().
inline constexpr std::uint8_t kWhiteSpace = 1;    // White_Space
inline constexpr std::uint8_t kAlphabetic = 2;    // Alphabetic
inline constexpr std::uint8_t kNumeric = 4;       // General_Category Nd, Nl, No
inline constexpr std::uint8_t kCombiningMark = 8;  // General_Category Mn, Mc, Me

// Version of the Unicode Character Database the tables were generated from.
extern const char kUnicodeVersion[];

// Property bits of `cp`; 0 above U+10FFFF.
std::uint8_t flags(char32_t cp);

// Writes the full lower-case mapping of `cp` (1 to 3 scalars) to `out`, returns the count.
// A code point without mapping, or above U+10FFFF, maps to itself.
unsigned lower(char32_t cp, char32_t out[3]);

}  // namespace base::unicode::tables
