// UTF-8 helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base::utf8 {

// True when `s` is well-formed UTF-8 (no surrogates, no overlong forms, at most U+10FFFF).
bool valid(std::string_view s);

// `s` with every ill-formed sequence replaced by U+FFFD (maximal-subpart rule).
std::string lossy(std::string_view s);

// The longest prefix of `s` of at most `max_bytes` bytes that does not end inside a
// character. `s` is assumed to be valid UTF-8.
std::string_view cut_at_boundary(std::string_view s, std::size_t max_bytes);

// Number of Unicode scalar values in valid UTF-8 `s`.
std::size_t count_scalars(std::string_view s);

// Decodes the scalar at `pos` of valid UTF-8 `s`, advances `pos`. Returns U+FFFD and
// advances one byte on an ill-formed sequence.
inline char32_t decode(std::string_view s, std::size_t& pos);
// decode for a first byte of 0x80 or above.
char32_t decode_multibyte(std::string_view s, std::size_t& pos);

inline char32_t decode(std::string_view s, std::size_t& pos) {
  // Most text is ASCII: its bytes are decoded in place, without a call.
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  return decode_multibyte(s, pos);
}

// Appends the UTF-8 form of `cp` to `out`; a surrogate or a value above U+10FFFF appends
// U+FFFD.
void append(std::string& out, char32_t cp);

}  // namespace base::utf8
