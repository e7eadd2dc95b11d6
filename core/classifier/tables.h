// The static tables of the prompt classifier (stop words, distinctive characters, keyword
// rows, question starters).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace classify_model {

// A list of words held back to back in one array of bytes, with the offset at which each
// ends. A table of these needs no pointer per word, so the program does not relocate it
// (a page of its own to copy) each time it starts.
class WordList {
 public:
  constexpr WordList() = default;
  constexpr WordList(const char* bytes, const std::uint16_t* ends, std::size_t size)
      : bytes_(bytes), ends_(ends), size_(size) {}
  constexpr std::size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return {bytes_ + begin, ends_[i] - begin};
  }

  class iterator {
   public:
    constexpr iterator(const WordList* list, std::size_t i) : list_(list), i_(i) {}
    constexpr std::string_view operator*() const { return (*list_)[i_]; }
    constexpr iterator& operator++() {
      ++i_;
      return *this;
    }
    constexpr bool operator==(const iterator& o) const { return i_ == o.i_; }

   private:
    const WordList* list_;
    std::size_t i_;
  };
  constexpr iterator begin() const { return {this, 0}; }
  constexpr iterator end() const { return {this, size_}; }

 private:
  const char* bytes_ = nullptr;
  const std::uint16_t* ends_ = nullptr;
  std::size_t size_ = 0;
};

// The storage of a WordList, made from an array of words at compile time:
//   static constexpr std::array<std::string_view, 2> kWords = {"a", "bc"};
//   static constexpr auto kPacked = pack_words<kWords>();   // kPacked.list()
template <std::size_t N, std::size_t Bytes>
struct PackedWords {
  std::array<char, Bytes == 0 ? 1 : Bytes> bytes{};
  std::array<std::uint16_t, N == 0 ? 1 : N> ends{};
  constexpr WordList list() const { return {bytes.data(), ends.data(), N}; }
};

template <std::size_t N>
constexpr std::size_t word_bytes(const std::array<std::string_view, N>& words) {
  std::size_t n = 0;
  for (std::string_view w : words) n += w.size();
  return n;
}

template <const auto& Words>
constexpr auto pack_words() {
  constexpr std::size_t bytes = word_bytes(Words);
  static_assert(bytes <= 0xFFFF, "a word list holds at most 64 KiB");
  PackedWords<Words.size(), bytes> out;
  std::size_t used = 0;
  for (std::size_t i = 0; i < Words.size(); ++i) {
    for (char c : Words[i]) out.bytes[used++] = c;
    out.ends[i] = static_cast<std::uint16_t>(used);
  }
  return out;
}

// One language of the word pass: its code, its stop words (sorted by bytes) and the
// characters typical of it.
struct StopWordLanguage {
  std::string_view code;
  WordList stop_words;
  std::span<const char32_t> distinctive;
};

// One row of a keyword table. A keyword that contains a space, "/", "`" or "&" is a phrase
// keyword; every other keyword is a word keyword.
struct KeywordRow {
  std::string_view label;
  std::uint32_t weight;
  WordList keywords;
};

// The word-pass languages in their order of evaluation ("en", "de", "fr", "es", "it",
// "pt", "nl", "sv", "pl", "tr").
std::span<const StopWordLanguage> word_pass_languages();

// Every stop word of the word-pass languages once, in byte order, and for each the
// languages that list it (bit i: the i-th of word_pass_languages).
struct StopWordIndex {
  WordList words;
  const std::uint16_t* languages;
};

StopWordIndex stop_word_index();

std::span<const KeywordRow> intent_keyword_table();
std::span<const KeywordRow> domain_keyword_table();

// The 58 question starters.
WordList question_starters();

}  // namespace classify_model
