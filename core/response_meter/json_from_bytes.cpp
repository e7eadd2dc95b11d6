#include "core/response_meter/json_from_bytes.h"

#include <cctype>

namespace response_meter {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the first value of `text` as a scanner sees it (strings and nesting tracked,
// nothing checked), so that a refused text can be told apart into "one value and more
// after it" and every other error. npos when the text holds no complete first value.
std::size_t first_value_end(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_json_space(text[i])) ++i;
  if (i == text.size()) return std::string_view::npos;
  std::size_t depth = 0;
  bool in_string = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') {
        in_string = false;
        if (depth == 0) return i + 1;
      }
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') {
      if (depth == 0) return std::string_view::npos;
      if (--depth == 0) return i + 1;
    } else if (depth == 0) {
      // A number or literal runs until the first byte that cannot continue it.
      std::size_t j = i;
      while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '+' ||
                                 text[j] == '-' || text[j] == '.'))
        ++j;
      return j == i ? std::string_view::npos : j;
    }
  }
  return std::string_view::npos;
}

}  // namespace

base::Result<base::Json> json_from_bytes(std::string_view bytes) {
  // The JSON library skips a leading byte order mark; a body that starts with one is not
  // a JSON text here.
  if (bytes.starts_with("\xEF\xBB\xBF")) return base::fail("a byte order mark before the JSON text");
  auto parsed = base::parse_strict(bytes, kJsonBodyDepth);
  if (parsed) return parsed;
  const std::size_t end = first_value_end(bytes);
  if (end != std::string_view::npos && end < bytes.size()) {
    std::size_t rest = end;
    while (rest < bytes.size() && is_json_space(bytes[rest])) ++rest;
    if (rest < bytes.size() && base::parse_strict(bytes.substr(0, end), kJsonBodyDepth))
      return base::fail("trailing characters");
  }
  return parsed;
}

}  // namespace response_meter
