#include "base/utf8.h"

#include <cstring>

namespace base::utf8 {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Whether the 16 bytes at `p` are all ASCII.
bool ascii16(const char* p) {
  std::uint64_t a, b;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 8, 8);
  return ((a | b) & kHighBits) == 0;
}

// Length of the well-formed sequence at s[pos], or 0 when ill-formed; `sub` receives the
// length of the maximal subpart to replace by one U+FFFD.
std::size_t seq_len(std::string_view s, std::size_t pos, std::size_t& sub) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  sub = 1;
  if (b0 < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < n; ++i) {
    if (pos + i >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return 0;
    sub = i + 1;
  }
  return n;
}

}  // namespace

bool valid(std::string_view s) {
  const std::size_t size = s.size();
  std::size_t pos = 0, sub = 0;
  while (pos < size) {
    // Runs of ASCII, which most logs are made of, go sixteen bytes at a time.
    while (size - pos >= 16 && ascii16(s.data() + pos)) pos += 16;
    if (pos == size) break;
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t n = seq_len(s, pos, sub);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0, sub = 0;
  while (pos < s.size()) {
    const std::size_t n = seq_len(s, pos, sub);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      pos += sub;
    } else {
      out.append(s.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

std::string_view cut_at_boundary(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

std::size_t count_scalars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

char32_t decode_multibyte(std::string_view s, std::size_t& pos) {
  std::size_t sub = 0;
  const std::size_t n = seq_len(s, pos, sub);
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (n == 0) {
    pos += 1;
    return U'\uFFFD';
  }
  char32_t cp;
  switch (n) {
    case 1: cp = b0; break;
    case 2: cp = (b0 & 0x1F) << 6 | (s[pos + 1] & 0x3F); break;
    case 3: cp = (b0 & 0x0F) << 12 | (s[pos + 1] & 0x3F) << 6 | (s[pos + 2] & 0x3F); break;
    default:
      cp = (b0 & 0x07) << 18 | (s[pos + 1] & 0x3F) << 12 | (s[pos + 2] & 0x3F) << 6 | (s[pos + 3] & 0x3F);
  }
  pos += n;
  return cp;
}

void append(std::string& out, char32_t cp) {
  // Surrogates and values above U+10FFFF have no UTF-8 form.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = U'\uFFFD';
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace base::utf8
