// Unicode character properties and lower-casing from tables generated at build time from
// the Unicode Character Database; no ICU, nothing to load at start-up.
#pragma once

#include <string>
#include <string_view>

namespace base::unicode {

// White_Space property.
bool is_white_space(char32_t cp);

// Alphabetic property.
bool is_alphabetic(char32_t cp);

// General category Nd, Nl or No (decimal digits, letter numbers, other numbers).
bool is_numeric(char32_t cp);

// General category Mn, Mc or Me (combining marks).
bool is_combining_mark(char32_t cp);

// Appends the UTF-8 form of the full lower-case mapping of `cp` (the unconditional
// mappings of SpecialCasing included, so U+0130 gives U+0069 U+0307). A code point that is
// not a scalar value appends U+FFFD.
void append_lower(std::string& out, char32_t cp);

// `utf8` with every character replaced by its full lower-case mapping, character by
// character: the context rules (final sigma) and the language rules (Turkish, Lithuanian)
// are not applied. Ill-formed sequences become U+FFFD first (as base::utf8::lossy does).
std::string to_lower(std::string_view utf8);

// `utf8` without the White_Space characters at its start and end (a view into it); empty
// when it holds nothing else. Ill-formed bytes count as text, not as white space.
std::string_view trim_white_space(std::string_view utf8);

}  // namespace base::unicode

namespace base::ascii {

// ASCII letters lowered, every other byte kept.
std::string lower(std::string_view s);
// Equal when ASCII letters are compared without regard to case.
bool iequal(std::string_view a, std::string_view b);

}  // namespace base::ascii
