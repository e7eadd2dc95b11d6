#include "core/usage/find.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#define TARVIK_FIND_SSE2 1
#if defined(__GNUC__)
#define TARVIK_FIND_AVX2 1
#endif
#endif

namespace usage {
namespace {

constexpr auto npos = std::string_view::npos;

// Up to three bytes at fixed distances from a place; a place is a candidate when all match.
struct Probes {
  std::size_t count = 0;
  std::size_t offset[3] = {0, 0, 0};
  char byte[3] = {0, 0, 0};
  std::size_t reach = 0;  // the largest offset
};

// Called with each candidate place; true ends the search.
template <typename Verify>
std::size_t scan_scalar(const char* h, std::size_t size, std::size_t i, const Probes& p, Verify&& verify) {
  for (; i + p.reach < size; ++i) {
    bool all = true;
    for (std::size_t k = 0; k < p.count && all; ++k) all = h[i + p.offset[k]] == p.byte[k];
    if (all && verify(i)) return i;
  }
  return npos;
}

#ifdef TARVIK_FIND_SSE2
// N probes (2 or 3), so that the loop keeps them all in registers.
template <std::size_t N, typename Verify>
std::size_t scan_sse2(const char* h, std::size_t size, std::size_t& i, const Probes& p, Verify&& verify) {
  __m128i want[N];
  std::size_t off[N];
  for (std::size_t k = 0; k < N; ++k) {
    want[k] = _mm_set1_epi8(p.byte[k]);
    off[k] = p.offset[k];
  }
  while (size - i >= p.reach + 16) {
    __m128i m = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + off[0])), want[0]);
    for (std::size_t k = 1; k < N; ++k)
      m = _mm_and_si128(m, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + off[k])), want[k]));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(m)); mask != 0; mask &= mask - 1) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
      if (verify(at)) return at;
    }
    i += 16;
  }
  return npos;
}
#endif

#ifdef TARVIK_FIND_AVX2
template <std::size_t N, typename Verify>
__attribute__((target("avx2"))) std::size_t scan_avx2(const char* h, std::size_t size, std::size_t& i, const Probes& p,
                                                     Verify&& verify) {
  __m256i want[N];
  std::size_t off[N];
  for (std::size_t k = 0; k < N; ++k) {
    want[k] = _mm256_set1_epi8(p.byte[k]);
    off[k] = p.offset[k];
  }
  while (size - i >= p.reach + 32) {
    __m256i m = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + off[0])), want[0]);
    for (std::size_t k = 1; k < N; ++k)
      m = _mm256_and_si256(
          m, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + off[k])), want[k]));
    for (auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(m)); mask != 0; mask &= mask - 1) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
      if (verify(at)) return at;
    }
    i += 32;
  }
  return npos;
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

// The first candidate place at or after `i` (places whose probes lie inside the haystack)
// that `verify` accepts, or npos.
template <typename Verify>
std::size_t scan(std::string_view haystack, std::size_t i, const Probes& p, Verify&& verify) {
  const char* h = haystack.data();
  const std::size_t size = haystack.size();
  if (i >= size || size - i <= p.reach) return npos;
#ifdef TARVIK_FIND_AVX2
  if (have_avx2()) {
    const std::size_t at = p.count == 3 ? scan_avx2<3>(h, size, i, p, verify) : scan_avx2<2>(h, size, i, p, verify);
    if (at != npos) return at;
  }
#endif
#ifdef TARVIK_FIND_SSE2
  {
    const std::size_t at = p.count == 3 ? scan_sse2<3>(h, size, i, p, verify) : scan_sse2<2>(h, size, i, p, verify);
    if (at != npos) return at;
  }
#endif
  return scan_scalar(h, size, i, p, verify);
}

}  // namespace

std::size_t find_bytes(std::string_view haystack, std::string_view needle, std::size_t from) {
  const std::size_t size = haystack.size();
  const std::size_t n = needle.size();
  if (from > size || n > size - from) return npos;
  if (n == 0) return from;
  const char* h = haystack.data();
  if (n == 1) {
    const void* p = std::memchr(h + from, needle[0], size - from);
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - h) : npos;
  }
  // The first two bytes and the last.
  Probes p;
  p.count = n > 2 ? 3 : 2;
  p.offset[1] = 1;
  p.offset[2] = n - 1;
  for (std::size_t k = 0; k < p.count; ++k) p.byte[k] = needle[p.offset[k]];
  p.reach = n - 1;
  return scan(haystack, from, p, [&](std::size_t at) { return std::memcmp(h + at, needle.data(), n) == 0; });
}

AnyOf::AnyOf(std::span<const std::string_view> needles) : needles_(needles.first(std::min<std::size_t>(needles.size(), 4))) {
  if (needles_.empty() || needles_[0].size() < 2) return;
  for (std::size_t k = 0; k + 1 < needles_[0].size() && !shared_; ++k) {
    const std::string_view pair = needles_[0].substr(k, 2);
    bool everywhere = true;
    for (std::size_t i = 0; i < needles_.size() && everywhere; ++i) {
      at_[i] = needles_[i].find(pair);
      everywhere = at_[i] != std::string_view::npos;
    }
    if (everywhere) {
      pair_[0] = pair[0];
      pair_[1] = pair[1];
      shared_ = true;
    }
  }
}

std::size_t AnyOf::find(std::string_view haystack, std::size_t from) const {
  // One needle is tried by three of its bytes, which a pair alone matches less often.
  if (!shared_ || needles_.size() == 1) {
    std::size_t best = npos;
    for (const auto n : needles_) best = std::min(best, find_bytes(haystack, n, from));
    return best;
  }
  Probes p;
  p.count = 2;
  p.offset[1] = 1;
  p.byte[0] = pair_[0];
  p.byte[1] = pair_[1];
  p.reach = 1;
  const char* h = haystack.data();
  const std::size_t size = haystack.size();
  std::size_t start = npos;
  // A needle that starts at `from` or later has its pair there or later.
  scan(haystack, from, p, [&](std::size_t at) {
    for (std::size_t i = 0; i < needles_.size(); ++i) {
      const std::string_view n = needles_[i];
      if (at < from + at_[i]) continue;
      const std::size_t s = at - at_[i];
      if (n.size() <= size - s && std::memcmp(h + s, n.data(), n.size()) == 0) {
        start = s;
        return true;
      }
    }
    return false;
  });
  return start;
}

}  // namespace usage
