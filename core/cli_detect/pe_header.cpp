#include "core/cli_detect/pe_header.h"

namespace cli_scan {
namespace {

std::uint32_t u16_at(std::span<const std::uint8_t> b, std::uint64_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8;
}
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::uint64_t at) {
  return u16_at(b, at) | u16_at(b, at + 2) << 16;
}

}  // namespace

int pe_subsystem_is_gui(std::span<const std::uint8_t> bytes) {
  // Offsets are computed in 64 bits, so a header offset near 2^32 cannot wrap round.
  const std::uint64_t n = bytes.size();
  if (n < 2) return 2;
  if (bytes[0] != 'M' || bytes[1] != 'Z' || n < 64) return 2;
  const std::uint64_t e = u32_at(bytes, 0x3C);
  if (e + 4 > n) return 2;
  if (u32_at(bytes, e) != 0x00004550u || e + 22 > n) return 2;
  if (u16_at(bytes, e + 20) < 70 || e + 26 > n) return 2;
  const std::uint32_t magic = u16_at(bytes, e + 24);
  if (magic != 0x10B && magic != 0x20B) return 2;
  if (e + 94 > n) return 2;
  return u16_at(bytes, e + 92) == 2 ? 1 : 0;
}

}  // namespace cli_scan
