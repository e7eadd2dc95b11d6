// The two Unicode properties log redaction needs. Stand-in until the shared tables of
// core/base/unicode.h are there: White_Space is the complete property; letters and digits
// are exact for ASCII and treat every other non-space character as a letter.
#pragma once

namespace log_redact::unicode_props {

inline bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

inline bool is_letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return !is_white_space(c);
}

}  // namespace log_redact::unicode_props
