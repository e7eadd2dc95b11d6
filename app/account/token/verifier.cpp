#include "app/account/token/verifier.h"

#include <openssl/rand.h>

#include <array>

namespace enrollment {

bool system_random_bytes(std::span<std::uint8_t> out) {
  return out.empty() || RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

base::Result<std::string> random_verifier(const RandomSource& random) {
  std::string out;
  out.reserve(kVerifierLength);
  for (std::size_t i = 0; i < kVerifierLength; ++i) {
    std::array<std::uint8_t, 4> b{};
    const bool ok = random ? random(b) : system_random_bytes(b);
    if (!ok) return base::fail("the system random source failed");
    const std::uint32_t n = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                            std::uint32_t{b[3]} << 24;
    out.push_back(kVerifierAlphabet[n % kVerifierAlphabet.size()]);
  }
  return out;
}

}  // namespace enrollment
