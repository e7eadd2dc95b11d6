// The text window of a prompt and its two kinds of tokens.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace classify_model {

// The byte order of `operator<` on string views, with the first bytes compared in place:
// most words of the tables already differ there.
constexpr bool byte_less(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  return a < b;
}

// Only the first 4096 bytes of a prompt are looked at.
inline constexpr std::size_t kWindowBytes = 4096;

// The first 4096 bytes of `prompt`, ending before a character that byte 4096 falls into.
std::string_view text_window(std::string_view prompt);

// The window with the full Unicode lower-case mapping applied.
std::string lowered_window(std::string_view prompt);

// A prompt's lowered window and its word tokens in byte order, made once for every pass
// that reads them. The tokens are views into `lowered`, so the object stays where it was
// made.
struct LoweredText {
  explicit LoweredText(std::string_view prompt);
  LoweredText(const LoweredText&) = delete;
  LoweredText& operator=(const LoweredText&) = delete;

  std::string lowered;
  std::vector<std::string_view> sorted_words;
};

// Word tokens: maximal runs of alphabetic characters, "'" and "-". Every other character,
// digits included, separates them.
std::vector<std::string_view> word_tokens(std::string_view text);

// Model tokens: maximal runs of alphabetic or numeric characters; everything else,
// apostrophes and hyphens included, separates them. At most `max_tokens` are returned.
std::vector<std::string_view> model_tokens(std::string_view text, std::size_t max_tokens);

// Number of characters (Unicode scalar values) of `text`.
std::size_t char_count(std::string_view text);

// `text` without trailing (or leading) White_Space characters.
std::string_view trim_end_white_space(std::string_view text);
std::string_view trim_start_white_space(std::string_view text);

}  // namespace classify_model
