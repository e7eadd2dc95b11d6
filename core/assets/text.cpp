#include "core/assets/text.h"

#include "base/unicode.h"
#include "base/utf8.h"

namespace assets::text {

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t pos = begin;
    if (!base::unicode::is_white_space(base::utf8::decode(s, pos))) break;
    begin = pos;
  }
  s.remove_prefix(begin);
  // Backwards: find the start of the last character and test it.
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    std::size_t pos = start;
    const char32_t cp = base::utf8::decode(s, pos);
    if (pos != s.size() || !base::unicode::is_white_space(cp)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

std::string cut_chars(std::string_view s, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < max_chars && pos < s.size(); ++n) base::utf8::decode(s, pos);
  return std::string(s.substr(0, pos));
}

std::string ascii_lower(std::string_view s) { return base::ascii::lower(s); }

}  // namespace assets::text
