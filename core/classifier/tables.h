// The static tables of the prompt classifier (stop words, distinctive characters, keyword
// rows, question starters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace classify_model {

// One language of the word pass: its code, its stop words (sorted by bytes) and the
// characters typical of it.
struct StopWordLanguage {
  std::string_view code;
  std::span<const std::string_view> stop_words;
  std::span<const char32_t> distinctive;
};

// One row of a keyword table. A keyword that contains a space, "/", "`" or "&" is a phrase
// keyword; every other keyword is a word keyword.
struct KeywordRow {
  std::string_view label;
  std::uint32_t weight;
  std::span<const std::string_view> keywords;
};

// The word-pass languages in their order of evaluation ("en", "de", "fr", "es", "it",
// "pt", "nl", "sv", "pl", "tr").
std::span<const StopWordLanguage> word_pass_languages();

// Every stop word of the word-pass languages once, in byte order, with the languages that
// list it (bit i: the i-th of word_pass_languages). Held without pointers: the program
// need not relocate it when it starts.
struct PackedStopWord {
  std::uint16_t offset;
  std::uint8_t length;
  std::uint16_t languages;
};

class StopWordIndex {
 public:
  StopWordIndex(const char* bytes, const PackedStopWord* entries, std::size_t size)
      : bytes_(bytes), entries_(entries), size_(size) {}
  std::size_t size() const { return size_; }
  std::string_view word(std::size_t i) const { return {bytes_ + entries_[i].offset, entries_[i].length}; }
  std::uint32_t languages(std::size_t i) const { return entries_[i].languages; }

 private:
  const char* bytes_;
  const PackedStopWord* entries_;
  std::size_t size_;
};

StopWordIndex stop_word_index();

std::span<const KeywordRow> intent_keyword_table();
std::span<const KeywordRow> domain_keyword_table();

// The 58 question starters.
std::span<const std::string_view> question_starters();

}  // namespace classify_model
