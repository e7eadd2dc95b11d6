#include "core/classifier/language.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "base/utf8.h"
#include "core/classifier/tables.h"
#include "core/classifier/text.h"

namespace classify_model {
namespace {

enum Script : int { kHan, kKana, kHangul, kArabic, kCyrillic, kHebrew, kDevanagari, kThai, kGreek, kLatin, kScripts };

int script_of(char32_t cp) {
  if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF)) return kHan;
  if (cp >= 0x3040 && cp <= 0x30FF) return kKana;
  if ((cp >= 0x1100 && cp <= 0x11FF) || (cp >= 0xAC00 && cp <= 0xD7AF)) return kHangul;
  if (cp >= 0x0600 && cp <= 0x06FF) return kArabic;
  if (cp >= 0x0400 && cp <= 0x04FF) return kCyrillic;
  if (cp >= 0x0590 && cp <= 0x05FF) return kHebrew;
  if (cp >= 0x0900 && cp <= 0x097F) return kDevanagari;
  if (cp >= 0x0E00 && cp <= 0x0E7F) return kThai;
  if (cp >= 0x0370 && cp <= 0x03FF) return kGreek;
  if ((cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= 0xC0 && cp <= 0x24F)) return kLatin;
  return -1;
}

bool is_persian_marker(char32_t cp) { return cp == 0x067E || cp == 0x0686 || cp == 0x0698 || cp == 0x06AF; }

bool is_ukrainian_marker(char32_t cp) {
  switch (cp) {
    case 0x0404: case 0x0406: case 0x0407: case 0x0454:
    case 0x0456: case 0x0457: case 0x0490: case 0x0491:
      return true;
    default:
      return false;
  }
}

std::optional<std::string_view> by_script(std::string_view window) {
  std::array<std::uint32_t, kScripts> count{};
  bool persian = false, ukrainian = false;
  std::size_t pos = 0;
  while (pos < window.size()) {
    const char32_t cp = base::utf8::decode(window, pos);
    const int s = script_of(cp);
    if (s < 0) continue;
    ++count[s];
    persian = persian || is_persian_marker(cp);
    ukrainian = ukrainian || is_ukrainian_marker(cp);
  }
  std::uint64_t total = 0;
  for (auto c : count) total += c;
  if (total == 0) return std::nullopt;
  auto share = [&](std::uint64_t c) { return c * 100 / total; };
  if (count[kKana] > 0 && share(count[kKana] + count[kHan]) >= 30) return "ja";
  if (share(count[kHan]) >= 30) return "zh";
  if (share(count[kHangul]) >= 30) return "ko";
  if (share(count[kCyrillic]) >= 40) return ukrainian ? "uk" : "ru";
  if (share(count[kArabic]) >= 40) return persian ? "fa" : "ar";
  if (share(count[kHebrew]) >= 40) return "he";
  if (share(count[kDevanagari]) >= 40) return "hi";
  if (share(count[kThai]) >= 40) return "th";
  if (share(count[kGreek]) >= 40) return "el";
  return std::nullopt;
}

std::optional<std::string_view> by_words(const LoweredText& text) {
  const auto& tokens = text.sorted_words;
  if (tokens.size() < 2) return std::nullopt;
  const auto langs = word_pass_languages();

  // Stop-word hits per language: each token (repeats counted) that a language lists.
  std::array<std::uint32_t, 16> hits{};
  const StopWordIndex index = stop_word_index();
  const WordList& words = index.words;
  std::size_t from = 0;
  for (std::string_view t : tokens) {
    // The tokens ascend, so each search starts where the one before ended.
    std::size_t hi = words.size();
    while (from < hi) {
      const std::size_t mid = from + (hi - from) / 2;
      if (byte_less(words[mid], t)) from = mid + 1;
      else hi = mid;
    }
    if (from == words.size()) break;
    if (words[from] != t) continue;
    for (std::uint32_t bits = index.languages[from]; bits != 0; bits &= bits - 1)
      ++hits[static_cast<std::size_t>(std::countr_zero(bits))];
  }

  // The characters typical of a language are all outside ASCII: only those are counted.
  std::vector<char32_t> marked;
  for (std::size_t pos = 0; pos < text.lowered.size();) {
    if (static_cast<unsigned char>(text.lowered[pos]) < 0x80) {
      ++pos;
      continue;
    }
    marked.push_back(base::utf8::decode(text.lowered, pos));
  }

  double best = 0, second = 0;
  std::string_view best_code;
  bool first = true;
  for (std::size_t i = 0; i < langs.size(); ++i) {
    const auto& lang = langs[i];
    std::uint32_t marks = 0;
    if (!lang.distinctive.empty()) {
      for (char32_t c : marked)
        if (std::find(lang.distinctive.begin(), lang.distinctive.end(), c) != lang.distinctive.end()) ++marks;
    }
    const double score = marks * 1.5 + hits[i];
    if (first) {
      best = score;
      best_code = lang.code;
      first = false;
    } else if (score > best) {
      second = best;
      best = score;
      best_code = lang.code;
    } else if (score > second) {
      second = score;
    }
  }
  const bool rule_a = tokens.size() != 2 && best >= 1 && second == 0;
  const bool rule_b = best >= 2 && best >= 1.15 * second;
  if (rule_a || rule_b) return best_code;
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> detect_language(std::string_view text, const LoweredText& lowered) {
  if (auto lang = by_script(text_window(text))) return lang;
  // Either no script character was counted, or no script rule decided: the word pass.
  return by_words(lowered);
}

std::optional<std::string_view> detect_language(std::string_view text) {
  if (auto lang = by_script(text_window(text))) return lang;
  return by_words(LoweredText(text));
}

}  // namespace classify_model
