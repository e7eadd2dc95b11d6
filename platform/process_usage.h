// CPU times and resident size of the running process.
#pragma once

#include <cstdint>
#include <optional>

namespace platform::process {

struct OwnUsage {
  std::uint64_t kernel_time_100ns = 0;  // system CPU time, in 100 ns units
  std::uint64_t user_time_100ns = 0;    // user CPU time, in 100 ns units
  std::uint64_t resident_bytes = 0;     // resident set size
};

// Reads /proc/self/stat and /proc/self/statm; nothing when either cannot be read.
std::optional<OwnUsage> own_usage();

}  // namespace platform::process
