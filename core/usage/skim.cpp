#include "core/usage/skim.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace usage {
namespace {

using base::Json;

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;

// Bytes of `w` equal to zero, flagged in their high bits (exact for the lowest flagged byte,
// which is all the caller needs: it then looks at the bytes one by one).
std::uint64_t zero_bytes(std::uint64_t w) { return (w - kOnes) & ~w & kHigh; }
// Whether a byte of `w` is below 0x20 (a byte of 0x80 or more never counts).
std::uint64_t control_bytes(std::uint64_t w) { return (w - kOnes * 0x20) & ~w & kHigh; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Skimmer {
 public:
  Skimmer(std::string_view text, std::size_t max_depth) : s_(text), max_depth_(max_depth) {}

  std::optional<Json> top(const std::vector<Keep>& keep) {
    // A byte order mark may open the text, as the full parser allows.
    if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    space();
    if (pos_ >= s_.size() || s_[pos_] != '{') return std::nullopt;
    Json out = Json::object();
    if (!object(1, &keep, &out)) return std::nullopt;
    space();
    if (pos_ != s_.size()) return std::nullopt;
    return out;
  }

 private:
  void space() {
    while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
  }

  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // A number; `integer` is cleared when it has a fraction or an exponent. One beyond a
  // double's range is refused, as the full parser refuses it (a value too small for a
  // double is taken: it reads as zero or a subnormal there).
  bool number(bool& integer) {
    const std::size_t begin = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    if (pos_ >= s_.size()) return false;
    const std::size_t int_begin = pos_;
    if (s_[pos_] == '0') {
      ++pos_;
    } else if (is_digit(s_[pos_])) {
      while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
    } else {
      return false;
    }
    const std::size_t int_digits = pos_ - int_begin;
    std::size_t frac_begin = pos_, frac_end = pos_;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      integer = false;
      ++pos_;
      if (pos_ >= s_.size() || !is_digit(s_[pos_])) return false;
      frac_begin = pos_;
      while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
      frac_end = pos_;
    }
    std::int64_t exponent = 0;
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integer = false;
      ++pos_;
      bool negative = false;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) negative = s_[pos_++] == '-';
      if (pos_ >= s_.size() || !is_digit(s_[pos_])) return false;
      for (; pos_ < s_.size() && is_digit(s_[pos_]); ++pos_)
        if (exponent < kExponentCap) exponent = exponent * 10 + (s_[pos_] - '0');
      if (negative) exponent = -exponent;
    }
    if (int_digits <= kDoubleDigits && exponent == 0) return true;
    return within_double(begin, int_begin, int_digits, frac_begin, frac_end, exponent);
  }

  // Whether the number from `begin` to pos_ is within a double's range: its first
  // significant digit stands for 10^e; e below 308 always is, above 308 never is, and at
  // 308 the conversion tells.
  bool within_double(std::size_t begin, std::size_t int_begin, std::size_t int_digits, std::size_t frac_begin,
                     std::size_t frac_end, std::int64_t exponent) const {
    std::int64_t e = 0;
    if (s_[int_begin] != '0') {
      e = static_cast<std::int64_t>(std::min<std::size_t>(int_digits, kExponentCap)) - 1 + exponent;
    } else {
      std::size_t first = frac_begin;
      while (first < frac_end && s_[first] == '0') ++first;
      if (first == frac_end) return true;  // zero
      e = exponent - static_cast<std::int64_t>(std::min<std::size_t>(first - frac_begin + 1, kExponentCap));
    }
    if (e < static_cast<std::int64_t>(kDoubleDigits)) return true;
    if (e > static_cast<std::int64_t>(kDoubleDigits)) return false;
    double v = 0;
    const auto r = std::from_chars(s_.data() + begin, s_.data() + pos_, v);
    return r.ec == std::errc();
  }

  // 10^308 is below the largest double and 10^309 above it.
  static constexpr std::size_t kDoubleDigits = 308;
  static constexpr std::int64_t kExponentCap = 1'000'000'000;

  // The four hexadecimal digits after "\u" at pos_, which is moved past them.
  std::optional<unsigned> hex4() {
    if (s_.size() - pos_ < 4) return std::nullopt;
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_digit(s_[pos_ + i]);
      if (d < 0) return std::nullopt;
      v = v << 4 | static_cast<unsigned>(d);
    }
    pos_ += 4;
    return v;
  }

  // A string from its opening quote; `escaped` tells whether it held an escape.
  bool string(bool& escaped) {
    ++pos_;  // the opening quote
    escaped = false;
    const char* data = s_.data();
    const std::size_t size = s_.size();
    for (;;) {
#ifdef __SSE2__
      // Sixteen bytes at a time up to the first quote, backslash or control character.
      {
        const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), below = _mm_set1_epi8(0x1F);
        while (size - pos_ >= 16) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos_));
          const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                                            _mm_cmpeq_epi8(_mm_max_epu8(v, below), below));
          if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop)); mask != 0) {
            pos_ += static_cast<std::size_t>(std::countr_zero(mask));
            break;
          }
          pos_ += 16;
        }
      }
#endif
      // Eight bytes at a time while none is a quote, a backslash or a control character.
      while (size - pos_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, data + pos_, 8);
        if ((zero_bytes(w ^ (kOnes * '"')) | zero_bytes(w ^ (kOnes * '\\')) | control_bytes(w)) != 0) break;
        pos_ += 8;
      }
      if (pos_ >= size) return false;
      const auto c = static_cast<unsigned char>(data[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        ++pos_;
        continue;
      }
      escaped = true;
      if (++pos_ >= size) return false;
      const char e = data[pos_++];
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          break;
        case 'u': {
          const auto u = hex4();
          if (!u) return false;
          // A surrogate must come as a high one followed by an escaped low one.
          if (*u >= 0xDC00 && *u <= 0xDFFF) return false;
          if (*u >= 0xD800 && *u <= 0xDBFF) {
            if (size - pos_ < 2 || data[pos_] != '\\' || data[pos_ + 1] != 'u') return false;
            pos_ += 2;
            const auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
          }
          break;
        }
        default:
          return false;
      }
    }
  }

  // Any value at pos_, walked over; with `out`, also built into it as parse_strict builds
  // it. `level` is the nesting of the container it is in.
  bool value(std::size_t level, Json* out = nullptr) {
    if (pos_ >= s_.size()) return false;
    switch (s_[pos_]) {
      case '{': return object(level + 1, nullptr, nullptr, out);
      case '[': return array(level + 1, out);
      case '"': {
        const std::size_t begin = pos_;
        bool escaped = false;
        if (!string(escaped)) return false;
        if (out) {
          if (escaped) return decode(begin, *out);
          *out = std::string(s_.substr(begin + 1, pos_ - begin - 2));
        }
        return true;
      }
      case 't': return literal("true") && (!out || (*out = true, true));
      case 'f': return literal("false") && (!out || (*out = false, true));
      case 'n': return literal("null") && (!out || (*out = nullptr, true));
      default: {
        const std::size_t begin = pos_;
        bool integer = true;
        if (!number(integer)) return false;
        if (out) return make_number(begin, integer, *out);
        return true;
      }
    }
  }

  // The text from `begin` to pos_ (one string or number) read by the full parser into `out`:
  // for what the skim does not build itself (escapes, fractions, exponents, integers out of
  // range), so that every value comes out as parse_strict gives it.
  bool decode(std::size_t begin, Json& out) {
    auto v = base::parse_strict(s_.substr(begin, pos_ - begin));
    if (!v) return false;
    out = std::move(*v);
    return true;
  }

  // The number from `begin` to pos_: an integer is unsigned when it has no sign and signed
  // when it has one, as the full parser keeps it.
  bool make_number(std::size_t begin, bool integer, Json& out) {
    if (integer) {
      const char* first = s_.data() + begin;
      const char* last = s_.data() + pos_;
      if (*first == '-') {
        std::int64_t v = 0;
        if (const auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
          out = v;
          return true;
        }
      } else {
        std::uint64_t v = 0;
        if (const auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
          out = v;
          return true;
        }
      }
    }
    return decode(begin, out);
  }

  bool array(std::size_t level, Json* out) {
    if (level > max_depth_) return false;
    if (out) *out = Json::array();
    ++pos_;
    space();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      space();
      if (out) {
        Json item;
        if (!value(level, &item)) return false;
        out->get_ref<Json::array_t&>().push_back(std::move(item));
      } else if (!value(level)) {
        return false;
      }
      space();
      if (pos_ >= s_.size()) return false;
      const char c = s_[pos_++];
      if (c == ']') return true;
      if (c != ',') return false;
    }
  }

  // An object at nesting `level`; with `keep`, the kept members go into `out`; with
  // `whole`, every member goes into it.
  bool object(std::size_t level, const std::vector<Keep>* keep, Json* out, Json* whole = nullptr) {
    if (level > max_depth_) return false;
    if (whole) *whole = Json::object();
    ++pos_;
    space();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    std::array<std::string_view, 16> names;
    std::size_t named = 0;
    std::optional<std::deque<std::string>> decoded;  // names written with escapes, as they read
    std::unordered_set<std::string_view> many;
    for (;;) {
      space();
      if (pos_ >= s_.size() || s_[pos_] != '"') return false;
      const std::size_t start = pos_;
      bool escaped = false;
      if (!string(escaped)) return false;
      std::string_view name = s_.substr(start + 1, pos_ - start - 2);
      if (escaped) {
        auto text = base::parse_strict(s_.substr(start, pos_ - start));
        if (!text || !text->is_string()) return false;
        if (!decoded) decoded.emplace();
        name = decoded->emplace_back(text->get<std::string>());
      }
      // Duplicate names are refused; a long object is looked up in a set.
      if (named < names.size()) {
        for (std::size_t i = 0; i < named; ++i)
          if (names[i] == name) return false;
        names[named++] = name;
        if (named == names.size()) many.insert(names.begin(), names.end());
      } else if (!many.insert(name).second) {
        return false;
      }
      space();
      if (pos_ >= s_.size() || s_[pos_] != ':') return false;
      ++pos_;
      space();

      const Keep* kept = nullptr;
      if (keep)
        for (const auto& k : *keep)
          if (k.name == name) kept = &k;
      if (whole) {
        Json member;
        if (!value(level, &member)) return false;
        whole->get_ref<Json::object_t&>().emplace(std::string(name), std::move(member));
      } else if (!kept) {
        if (!value(level)) return false;
      } else if (!kept->whole() && pos_ < s_.size() && s_[pos_] == '{') {
        Json inner = Json::object();
        if (!object(level + 1, &kept->members, &inner)) return false;
        (*out)[std::string(name)] = std::move(inner);
      } else {
        Json v;
        if (!value(level, &v)) return false;
        (*out)[std::string(name)] = std::move(v);
      }

      space();
      if (pos_ >= s_.size()) return false;
      const char c = s_[pos_++];
      if (c == '}') return true;
      if (c != ',') return false;
    }
  }

  std::string_view s_;
  std::size_t max_depth_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<Json> skim_object(std::string_view text, const std::vector<Keep>& keep, std::size_t max_depth) {
  return Skimmer(text, max_depth).top(keep);
}

}  // namespace usage
