#include "core/rdl/flush/retry_after.h"

#include <array>
#include <limits>

#include "base/time_text.h"

namespace rdl::flush {
namespace {

constexpr std::array<std::string_view, 7> kDays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays{"Monday", "Tuesday", "Wednesday", "Thursday",
                                                    "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// A small cursor over the date text.
struct Cursor {
  std::string_view s;
  std::size_t pos = 0;

  bool literal(std::string_view lit) {
    if (s.substr(pos, lit.size()) != lit) return false;
    pos += lit.size();
    return true;
  }
  // Exactly `n` digits.
  std::optional<int> digits(std::size_t n) {
    if (pos + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char c = s[pos + i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    pos += n;
    return v;
  }
  template <std::size_t N>
  std::optional<int> word(const std::array<std::string_view, N>& words) {
    for (std::size_t i = 0; i < N; ++i)
      if (literal(words[i])) return static_cast<int>(i);
    return std::nullopt;
  }
  bool done() const { return pos == s.size(); }
};

std::optional<std::int64_t> to_secs(int year, int month, int day, int h, int m, int sec) {
  static constexpr std::array<int, 12> kDaysIn{31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDaysIn[month - 1] || h > 23 || m > 59 || sec > 60)
    return std::nullopt;
  std::int64_t days = usage::days_from_civil(year, month, day);
  return days * 86400 + h * 3600 + m * 60 + sec;
}

// "HH:MM:SS"
bool time_of_day(Cursor& c, int& h, int& m, int& s) {
  auto hh = c.digits(2);
  if (!hh || !c.literal(":")) return false;
  auto mm = c.digits(2);
  if (!mm || !c.literal(":")) return false;
  auto ss = c.digits(2);
  if (!ss) return false;
  h = *hh;
  m = *mm;
  s = *ss;
  return true;
}

std::optional<std::int64_t> imf_fixdate(std::string_view text) {
  Cursor c{text};
  int h = 0, m = 0, s = 0;
  if (!c.word(kDays) || !c.literal(", ")) return std::nullopt;
  auto day = c.digits(2);
  if (!day || !c.literal(" ")) return std::nullopt;
  auto month = c.word(kMonths);
  if (!month || !c.literal(" ")) return std::nullopt;
  auto year = c.digits(4);
  if (!year || !c.literal(" ") || !time_of_day(c, h, m, s) || !c.literal(" GMT") || !c.done()) return std::nullopt;
  return to_secs(*year, *month + 1, *day, h, m, s);
}

std::optional<std::int64_t> rfc850_date(std::string_view text) {
  Cursor c{text};
  int h = 0, m = 0, s = 0;
  if (!c.word(kLongDays) || !c.literal(", ")) return std::nullopt;
  auto day = c.digits(2);
  if (!day || !c.literal("-")) return std::nullopt;
  auto month = c.word(kMonths);
  if (!month || !c.literal("-")) return std::nullopt;
  auto yy = c.digits(2);
  if (!yy || !c.literal(" ") || !time_of_day(c, h, m, s) || !c.literal(" GMT") || !c.done()) return std::nullopt;
  int year = *yy < 70 ? 2000 + *yy : 1900 + *yy;
  return to_secs(year, *month + 1, *day, h, m, s);
}

std::optional<std::int64_t> asctime_date(std::string_view text) {
  Cursor c{text};
  int h = 0, m = 0, s = 0;
  if (!c.word(kDays) || !c.literal(" ")) return std::nullopt;
  auto month = c.word(kMonths);
  if (!month || !c.literal(" ")) return std::nullopt;
  std::optional<int> day;
  if (c.literal(" ")) day = c.digits(1);
  else day = c.digits(2);
  if (!day || !c.literal(" ") || !time_of_day(c, h, m, s) || !c.literal(" ")) return std::nullopt;
  auto year = c.digits(4);
  if (!year || !c.done()) return std::nullopt;
  return to_secs(*year, *month + 1, *day, h, m, s);
}

}  // namespace

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  if (auto v = imf_fixdate(text)) return v;
  if (auto v = rfc850_date(text)) return v;
  return asctime_date(text);
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value, std::int64_t now_ms) {
  for (char ch : value) {
    auto b = static_cast<unsigned char>(ch);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
  }
  std::string_view v = trim(value);
  std::string_view digits = v;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    std::uint64_t n = 0;
    for (char c : digits) {
      if (__builtin_mul_overflow(n, 10u, &n) || __builtin_add_overflow(n, static_cast<unsigned>(c - '0'), &n))
        return std::numeric_limits<std::uint64_t>::max();
    }
    return n;
  }
  auto date = parse_http_date(v);
  if (!date) return std::nullopt;
  std::int64_t date_ms = 0;
  if (__builtin_mul_overflow(*date, std::int64_t{1000}, &date_ms)) return std::nullopt;
  if (date_ms <= now_ms) return 0;
  std::int64_t diff = 0;
  if (__builtin_sub_overflow(date_ms, now_ms, &diff)) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(diff / 1000);
}

}  // namespace rdl::flush
