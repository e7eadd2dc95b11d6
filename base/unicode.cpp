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

namespace base::unicode {

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0, end = 0, pos = 0;
  bool seen = false;
  while (pos < s.size()) {
    const std::size_t at = pos;
    const char32_t cp = base::utf8::decode(s, pos);
    if (!is_white_space(cp)) {
      if (!seen) begin = at;
      seen = true;
      end = pos;
    }
  }
  return seen ? s.substr(begin, end - begin) : std::string_view();
}

}  // namespace base::unicode

namespace base::ascii {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace base::ascii
