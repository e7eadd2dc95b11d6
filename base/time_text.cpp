#include "base/time_text.h"

#include <cstdio>
#include <limits>

namespace usage {
namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool is_char_boundary(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return pos == text.size();
  return (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::string format_utc_timestamp(std::int64_t secs) {
  const std::int64_t days = floor_div(secs, 86400);
  std::int64_t sod = secs % 86400;  // days * 86400 could overflow at the ends of the range
  if (sod < 0) sod += 86400;
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(sod / 3600),
                static_cast<long long>((sod % 3600) / 60), static_cast<long long>(sod % 60));
  return buf;
}

std::optional<std::int64_t> parse_i64_field(std::string_view text, std::size_t start, std::size_t end) {
  if (start > end || end > text.size()) return std::nullopt;
  if (!is_char_boundary(text, start) || !is_char_boundary(text, end)) return std::nullopt;
  std::size_t i = start;
  bool neg = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) {
    neg = text[i] == '-';
    ++i;
  }
  if (i == end) return std::nullopt;
  // Accumulate as a negative number so that the minimum fits.
  std::int64_t acc = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; i < end; ++i) {
    if (!digit(text[i])) return std::nullopt;
    const int dgt = text[i] - '0';
    if (acc < (kMin + dgt) / 10) return std::nullopt;
    acc = acc * 10 - dgt;
  }
  if (!neg) {
    if (acc == kMin) return std::nullopt;
    return -acc;
  }
  return acc;
}

std::optional<std::int64_t> parse_rfc3339_secs(std::string_view t) {
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't')) return std::nullopt;
  auto year = parse_i64_field(t, 0, 4);
  auto month = parse_i64_field(t, 5, 7);
  auto day = parse_i64_field(t, 8, 10);
  auto hour = parse_i64_field(t, 11, 13);
  auto minute = parse_i64_field(t, 14, 16);
  auto second = parse_i64_field(t, 17, 19);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour >= 24 || *minute >= 60 || *second > 60)
    return std::nullopt;
  // Positions 13 and 16 must still be ASCII (any character).
  if (static_cast<unsigned char>(t[13]) >= 0x80 || static_cast<unsigned char>(t[16]) >= 0x80) return std::nullopt;
  std::size_t pos = 19;
  if (t[pos] == '.') {
    ++pos;
    while (pos < t.size() && digit(t[pos])) ++pos;
    if (pos >= t.size()) return std::nullopt;
  }
  std::int64_t offset = 0;
  int sign = 0;
  const char z = t[pos];
  if (z == 'Z' || z == 'z') {
    if (pos + 1 != t.size()) return std::nullopt;
  } else if (z == '+' || z == '-') {
    if (pos + 6 != t.size() || t[pos + 3] != ':') return std::nullopt;
    auto oh = parse_i64_field(t, pos + 1, pos + 3);
    auto om = parse_i64_field(t, pos + 4, pos + 6);
    if (!oh || !om) return std::nullopt;
    offset = *oh * 3600 + *om * 60;
    sign = z == '+' ? 1 : -1;
  } else {
    return std::nullopt;
  }
  const std::int64_t base = days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
  return base - sign * offset;
}

}  // namespace usage
