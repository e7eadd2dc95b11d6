#include "core/classifier/text.h"

#include <algorithm>

#include "base/unicode.h"
#include "base/utf8.h"

namespace classify_model {
namespace {

bool is_word_char(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '\'' || cp == '-';
  }
  return base::unicode::is_alphabetic(cp);
}

bool is_model_char(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  }
  return base::unicode::is_alphabetic(cp) || base::unicode::is_numeric(cp);
}

template <class Pred>
std::vector<std::string_view> runs(std::string_view text, std::size_t max_tokens, Pred in_token) {
  std::vector<std::string_view> out;
  std::size_t pos = 0, start = 0;
  bool inside = false;
  while (pos < text.size() && out.size() < max_tokens) {
    const std::size_t at = pos;
    const char32_t cp = base::utf8::decode(text, pos);
    if (in_token(cp)) {
      if (!inside) start = at;
      inside = true;
    } else if (inside) {
      out.push_back(text.substr(start, at - start));
      inside = false;
    }
  }
  if (inside && out.size() < max_tokens) out.push_back(text.substr(start));
  return out;
}

}  // namespace

std::string_view text_window(std::string_view prompt) {
  return base::utf8::cut_at_boundary(prompt, kWindowBytes);
}

std::string lowered_window(std::string_view prompt) {
  return base::unicode::to_lower(text_window(prompt));
}

std::vector<std::string_view> word_tokens(std::string_view text) {
  return runs(text, static_cast<std::size_t>(-1), is_word_char);
}

LoweredText::LoweredText(std::string_view prompt) : lowered(lowered_window(prompt)), sorted_words(word_tokens(lowered)) {
  std::sort(sorted_words.begin(), sorted_words.end(), byte_less);
}

std::vector<std::string_view> model_tokens(std::string_view text, std::size_t max_tokens) {
  return runs(text, max_tokens, is_model_char);
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0, pos = 0;
  while (pos < text.size()) {
    base::utf8::decode(text, pos);
    ++n;
  }
  return n;
}

std::string_view trim_end_white_space(std::string_view text) {
  // Walk forward, remembering the end of the last character that is not white space.
  std::size_t pos = 0, keep = 0;
  while (pos < text.size()) {
    const char32_t cp = base::utf8::decode(text, pos);
    if (!base::unicode::is_white_space(cp)) keep = pos;
  }
  return text.substr(0, keep);
}

std::string_view trim_start_white_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    const char32_t cp = base::utf8::decode(text, next);
    if (!base::unicode::is_white_space(cp)) break;
    pos = next;
  }
  return text.substr(pos);
}

}  // namespace classify_model
