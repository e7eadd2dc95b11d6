#include "core/cli_detect/process_time.h"

namespace cli_detect {

std::uint64_t unix_seconds_from_filetime(std::uint64_t filetime_100ns) {
  constexpr std::uint64_t kEpochGapSeconds = 11'644'473'600;
  const std::uint64_t seconds = filetime_100ns / 10'000'000;
  return seconds < kEpochGapSeconds ? 0 : seconds - kEpochGapSeconds;
}

}  // namespace cli_detect
