#include "cli/capture_shape/schema_word.h"

#include <vector>

namespace capture_shape {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_letter(char c) { return is_upper(c) || is_lower(c); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_uuid(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? t[i] != '-' : !is_hex(t[i])) return false;
  }
  return true;
}

unsigned two_digits(std::string_view s, std::size_t at) {
  return static_cast<unsigned>(s[at] - '0') * 10 + static_cast<unsigned>(s[at + 1] - '0');
}

bool is_date_segment(std::string_view s) {
  if (s.size() != 8) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  const unsigned year = two_digits(s, 0) * 100 + two_digits(s, 2);
  const unsigned month = two_digits(s, 4), day = two_digits(s, 6);
  return year >= 1990 && year <= 2099 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool letter_run_passes(std::string_view run) {
  if (run.size() > 24) return false;
  std::size_t capitals_in_row = 0, humps = 0;
  for (std::size_t i = 0; i < run.size(); ++i) {
    capitals_in_row = is_upper(run[i]) ? capitals_in_row + 1 : 0;
    if (capitals_in_row > 4) return false;
    if (i > 0 && is_upper(run[i]) && is_lower(run[i - 1])) ++humps;
  }
  return humps <= 4;
}

bool segment_passes(std::string_view s) {
  if (is_date_segment(s)) return true;
  std::size_t letters = 0;
  bool any_digit = false;
  for (char c : s) {
    if (is_letter(c)) ++letters;
    else if (is_digit(c)) any_digit = true;
    else return false;  // only letters and digits
  }
  if (any_digit && letters > 12) return false;
  std::size_t runs = 0;
  for (std::size_t i = 0; i < s.size();) {
    const bool digits = is_digit(s[i]);
    std::size_t j = i;
    while (j < s.size() && is_digit(s[j]) == digits) ++j;
    if (++runs > 4) return false;
    const std::string_view run = s.substr(i, j - i);
    if (digits ? run.size() > 4 : !letter_run_passes(run)) return false;
    i = j;
  }
  return true;
}

}  // namespace

bool is_schema_word(std::string_view text, std::string_view separators) {
  if (text.empty() || text.size() > kSchemaWordMaxBytes) return false;
  if (is_uuid(text)) return false;
  if (text.size() > 15) {
    bool all_hex = true;
    for (char c : text) all_hex = all_hex && is_hex(c);
    if (all_hex) return false;
  }
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
      if (i > start) segments.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  bool any_letter = false;
  for (char c : text) any_letter = any_letter || is_letter(c);
  if (!any_letter) {
    if (segments.empty() || segments.size() > 3) return false;
    std::size_t digits = 0;
    for (auto s : segments)
      for (char c : s) {
        if (!is_digit(c)) return false;
        ++digits;
      }
    return digits <= 5;
  }
  for (auto s : segments)
    if (!segment_passes(s)) return false;
  return true;
}

std::string key_shape(std::string_view key) {
  return is_schema_word(key, kKeySeparators) ? std::string(key) : std::string("{key}");
}

bool is_counter_key(std::string_view key) {
  std::string t;
  t.reserve(key.size());
  for (char c : key) {
    if (c == '-' || c == '_') continue;
    t += is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return t.ends_with("tokens") || t.ends_with("tokencount");
}

}  // namespace capture_shape
