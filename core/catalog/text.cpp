#include "core/catalog/text.h"

#include "base/unicode.h"
#include "base/utf8.h"

namespace catalog::text {

std::string_view trim(std::string_view s) {
  std::size_t first = s.size();
  std::size_t last = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t at = pos;
    char32_t cp = base::utf8::decode(s, pos);
    if (!base::unicode::is_white_space(cp)) {
      if (first == s.size()) first = at;
      last = pos;
    }
  }
  if (first == s.size()) return s.substr(s.size());
  return s.substr(first, last - first);
}

std::string lower(std::string_view s) { return base::unicode::to_lower(s); }

std::string ascii_lower(std::string_view s) { return base::ascii::lower(s); }

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 0x20);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 0x20);
    if (x != y) return false;
  }
  return true;
}

}  // namespace catalog::text
