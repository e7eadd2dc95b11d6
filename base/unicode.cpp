#include "base/unicode.h"

#include "base/unicode_tables.h"
#include "base/utf8.h"

namespace base::unicode {
namespace {

bool has(char32_t cp, std::uint8_t bit) { return (tables::flags(cp) & bit) != 0; }

std::string lower_valid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
      ++pos;
      continue;
    }
    append_lower(out, utf8::decode(s, pos));
  }
  return out;
}

}  // namespace

bool is_white_space(char32_t cp) { return has(cp, tables::kWhiteSpace); }
bool is_alphabetic(char32_t cp) { return has(cp, tables::kAlphabetic); }
bool is_numeric(char32_t cp) { return has(cp, tables::kNumeric); }
bool is_combining_mark(char32_t cp) { return has(cp, tables::kCombiningMark); }

void append_lower(std::string& out, char32_t cp) {
  char32_t mapped[3];
  const unsigned n = tables::lower(cp, mapped);
  for (unsigned i = 0; i < n; ++i) utf8::append(out, mapped[i]);
}

std::string to_lower(std::string_view utf8) {
  if (utf8::valid(utf8)) return lower_valid(utf8);
  return lower_valid(utf8::lossy(utf8));
}

}  // namespace base::unicode
