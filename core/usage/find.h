// The search of a short byte string in a large buffer at about the speed of memchr: sixteen
// places are tried at once by their first and last byte, and only a place where both match
// is compared in full. The log scan looks for its readers' markers over a whole read buffer
// with it, so that the lines without one cost no more than this search.
#pragma once

#include <cstddef>
#include <string_view>

namespace usage {

// The position of the first occurrence of `needle` in `haystack` at or after `from`, or
// std::string_view::npos. An empty needle is found at `from` (when from <= size).
std::size_t find_bytes(std::string_view haystack, std::string_view needle, std::size_t from = 0);

}  // namespace usage
