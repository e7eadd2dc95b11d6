// Keyword rules of the prompt labels: intent (for prompts outside English and German) and
// task domain (always).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/classifier/tables.h"
#include "core/classifier/text.h"

namespace classify_model {

struct KeywordMatch {
  std::string_view label;
  std::uint32_t score;
  std::uint32_t margin;  // score minus the second row's score; its own score when alone
};

// Scores every row of `table` against a lower-cased text and returns the best row (equal
// scores keep table order), or none when no keyword matched.
std::optional<KeywordMatch> keyword_scores(std::span<const KeywordRow> table, std::string_view lowered);
// The same with the text's word tokens already made (word_tokens(lowered) in byte order).
std::optional<KeywordMatch> keyword_scores(std::span<const KeywordRow> table, std::string_view lowered,
                                           const std::vector<std::string_view>& sorted_tokens);

// Intent by the keyword table and the question signs; `text` is windowed and lower-cased
// here.
std::optional<std::string_view> keyword_intent(std::string_view text);
std::optional<std::string_view> keyword_intent(const LoweredText& text);

// Task domain by the keyword table; `text` is windowed and lower-cased here.
std::optional<std::string_view> keyword_domain(std::string_view text);
std::optional<std::string_view> keyword_domain(const LoweredText& text);

// True when the lower-cased text, leading White_Space removed, begins with a question
// starter.
bool starts_like_question(std::string_view lowered);

// True when the lower-cased text is too short to say anything about: empty, fewer than 3
// alphabetic characters, or fewer than 2 word tokens.
bool is_too_short(std::string_view lowered);

}  // namespace classify_model
