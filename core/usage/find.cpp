#include "core/usage/find.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define TARVIK_FIND_SSE2 1
#endif

namespace usage {

std::size_t find_bytes(std::string_view haystack, std::string_view needle, std::size_t from) {
  constexpr auto npos = std::string_view::npos;
  const std::size_t size = haystack.size();
  const std::size_t n = needle.size();
  if (from > size || n > size - from) return npos;
  if (n == 0) return from;
  const char* h = haystack.data();
  const char* w = needle.data();
  if (n == 1) {
    const void* p = std::memchr(h + from, w[0], size - from);
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - h) : npos;
  }
  std::size_t i = from;
#ifdef TARVIK_FIND_SSE2
  const __m128i first = _mm_set1_epi8(w[0]);
  const __m128i last = _mm_set1_epi8(w[n - 1]);
  // Places i..i+15 are tried while the last byte of the needle at i+15 is inside.
  while (size - i >= n - 1 + 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + n - 1));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask != 0) {
      const auto bit = static_cast<std::size_t>(std::countr_zero(mask));
      if (std::memcmp(h + i + bit + 1, w + 1, n - 2) == 0) return i + bit;
      mask &= mask - 1;
    }
    i += 16;
  }
#endif
  // The rest (or everything, without vector instructions), place by place.
  for (; size - i >= n; ++i) {
    const void* p = std::memchr(h + i, w[0], size - i - n + 1);
    if (!p) return npos;
    i = static_cast<std::size_t>(static_cast<const char*>(p) - h);
    if (std::memcmp(h + i + 1, w + 1, n - 1) == 0) return i;
  }
  return npos;
}

}  // namespace usage
