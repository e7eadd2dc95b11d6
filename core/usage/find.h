// Searches of short byte strings in a large buffer at about the speed of memchr: many
// places are tried at once by two or three of their bytes, and only a place where these
// match is compared in full. The log scan looks for its readers' markers over a whole read
// buffer with these, so that the lines without one cost no more than the search.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace usage {

// The position of the first occurrence of `needle` in `haystack` at or after `from`, or
// std::string_view::npos. An empty needle is found at `from` (when from <= size).
std::size_t find_bytes(std::string_view haystack, std::string_view needle, std::size_t from = 0);

// A search for any of up to four needles (none empty; they must outlive the search) that
// share a pair of adjacent bytes: places are tried by that pair alone, once for all of
// them. One needle, or needles without a shared pair, are searched one by one.
class AnyOf {
 public:
  explicit AnyOf(std::span<const std::string_view> needles);
  // The start of an occurrence of a needle that lies wholly at or after `from`, or npos.
  // Of such occurrences it gives the one whose shared pair comes first; so, as no needle
  // holds a '\n', the first line (from `from` on) that holds a needle holds the one found.
  std::size_t find(std::string_view haystack, std::size_t from = 0) const;

 private:
  std::span<const std::string_view> needles_;
  std::array<std::size_t, 4> at_{};  // where the pair is in each needle
  char pair_[2] = {0, 0};
  bool shared_ = false;
};

}  // namespace usage
