#include "core/classifier/keywords.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"
#include "core/classifier/text.h"

namespace classify_model {
namespace {

bool is_phrase(std::string_view keyword) {
  for (char c : keyword)
    if (c == ' ' || c == '/' || c == '`' || c == '&') return true;
  return false;
}

bool has_non_ascii(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// What a keyword is matched against: the tokens in byte order, for each first byte where
// the tokens that begin with it lie, and a filter of the text's adjacent byte pairs.
class TextIndex {
 public:
  TextIndex(std::string_view text, const std::vector<std::string_view>& sorted) : text_(text), tokens_(sorted) {
    for (std::size_t i = sorted.size(); i-- > 0;) {
      if (sorted[i].empty()) continue;
      const auto b = static_cast<unsigned char>(sorted[i][0]);
      if (end_[b] == 0) end_[b] = static_cast<std::uint32_t>(i + 1);
      begin_[b] = static_cast<std::uint32_t>(i);
    }
    for (std::size_t i = 0; i + 1 < text.size(); ++i) set(text[i], text[i + 1]);
  }

  bool matches(std::string_view keyword) const {
    // A keyword found in the text, or as the start of one of its tokens, brings its first
    // and last pair of bytes along: without them it is not there.
    if (keyword.size() >= 2 && !(has(keyword[0], keyword[1]) && has(keyword[keyword.size() - 2], keyword.back())))
      return false;
    if (is_phrase(keyword)) return text_.find(keyword) != std::string_view::npos;
    if (has_prefix(keyword)) return true;
    // Scripts written without spaces: a non-ASCII word keyword may sit anywhere.
    return has_non_ascii(keyword) && text_.find(keyword) != std::string_view::npos;
  }

 private:
  // True when a token starts with `keyword`: the tokens that do lie together, the first of
  // them at the keyword's lower bound among the tokens of its first byte.
  bool has_prefix(std::string_view keyword) const {
    if (keyword.empty()) return !tokens_.empty();
    const auto b = static_cast<unsigned char>(keyword[0]);
    const auto first = tokens_.begin() + begin_[b], last = tokens_.begin() + end_[b];
    const auto at = std::lower_bound(first, last, keyword, byte_less);
    return at != last && at->starts_with(keyword);
  }

  // The pair filter: 4096 bits, a pair's bit picked from both of its bytes. A clear bit
  // means the pair is not in the text; a set one, that it may be.
  static std::size_t pair_bit(char a, char b) {
    return ((static_cast<std::size_t>(static_cast<unsigned char>(a)) << 4) ^ static_cast<unsigned char>(b)) & 4095;
  }
  void set(char a, char b) {
    const std::size_t bit = pair_bit(a, b);
    pairs_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
  bool has(char a, char b) const {
    const std::size_t bit = pair_bit(a, b);
    return (pairs_[bit / 64] >> (bit % 64)) & 1;
  }

  std::string_view text_;
  const std::vector<std::string_view>& tokens_;
  std::array<std::uint32_t, 256> begin_{}, end_{};
  std::array<std::uint64_t, 64> pairs_{};
};

bool too_short(std::string_view lowered, std::size_t word_count) {
  if (lowered.empty()) return true;
  std::size_t alphabetic = 0;
  for (std::size_t pos = 0; pos < lowered.size();) {
    const char32_t cp = base::utf8::decode(lowered, pos);
    const bool alpha = cp < 0x80 ? ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z') : base::unicode::is_alphabetic(cp);
    if (alpha && ++alphabetic >= 3) break;
  }
  if (alphabetic < 3) return true;
  return word_count < 2;
}

// The intents a leading question starter turns into "question".
bool yields_to_question(std::string_view intent) {
  static constexpr std::string_view kYielding[] = {"code_generate", "docs", "data", "writing",
                                                   "research", "analysis", "refactor", "ops"};
  return std::find(std::begin(kYielding), std::end(kYielding), intent) != std::end(kYielding);
}

}  // namespace

std::optional<KeywordMatch> keyword_scores(std::span<const KeywordRow> table, std::string_view lowered) {
  auto tokens = word_tokens(lowered);
  std::sort(tokens.begin(), tokens.end(), byte_less);
  return keyword_scores(table, lowered, tokens);
}

std::optional<KeywordMatch> keyword_scores(std::span<const KeywordRow> table, std::string_view lowered,
                                           const std::vector<std::string_view>& tokens) {
  const TextIndex index(lowered, tokens);
  std::optional<KeywordMatch> best;
  std::uint32_t second = 0;
  bool have_second = false;
  for (const auto& row : table) {
    std::uint32_t count = 0;
    for (auto kw : row.keywords)
      if (index.matches(kw)) ++count;
    if (count == 0) continue;
    const std::uint32_t score = count * row.weight;
    if (!best) {
      best = KeywordMatch{row.label, score, 0};
    } else if (score > best->score) {
      second = best->score;
      have_second = true;
      best = KeywordMatch{row.label, score, 0};
    } else if (!have_second || score > second) {
      second = score;
      have_second = true;
    }
  }
  if (best) best->margin = have_second ? best->score - second : best->score;
  return best;
}

bool starts_like_question(std::string_view lowered) {
  const std::string_view rest = trim_start_white_space(lowered);
  for (auto starter : question_starters())
    if (rest.starts_with(starter)) return true;
  return false;
}

bool is_too_short(std::string_view lowered) { return too_short(lowered, word_tokens(lowered).size()); }

std::optional<std::string_view> keyword_intent(const LoweredText& text) {
  const std::string_view lowered = text.lowered;
  const auto scores = keyword_scores(intent_keyword_table(), lowered, text.sorted_words);
  std::optional<std::string_view> intent;
  if (scores && scores->score >= 3 && scores->margin != 0) intent = scores->label;
  const bool begins_like_question = starts_like_question(lowered);
  const bool ends_like_question = trim_end_white_space(lowered).ends_with('?');
  if (intent) {
    if (yields_to_question(*intent) && begins_like_question) return "question";
    return intent;
  }
  if (begins_like_question) return "question";
  if (ends_like_question) {
    if (char_count(lowered) >= 13) return "question";
    if (scores) return std::nullopt;
  } else if (scores) {
    return std::nullopt;
  }
  if (too_short(lowered, text.sorted_words.size())) return "other";
  return std::nullopt;
}

std::optional<std::string_view> keyword_intent(std::string_view text) { return keyword_intent(LoweredText(text)); }

std::optional<std::string_view> keyword_domain(const LoweredText& text) {
  const auto scores = keyword_scores(domain_keyword_table(), text.lowered, text.sorted_words);
  if (scores) {
    if (scores->score >= 3 && scores->margin != 0) return scores->label;
    return std::nullopt;
  }
  if (too_short(text.lowered, text.sorted_words.size())) return "other";
  return std::nullopt;
}

std::optional<std::string_view> keyword_domain(std::string_view text) { return keyword_domain(LoweredText(text)); }

}  // namespace classify_model
