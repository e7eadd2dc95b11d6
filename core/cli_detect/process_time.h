// Process start times as the detection records carry them: whole seconds since the Unix
// epoch. A Windows creation time counts 100-nanosecond steps from 1601 and is converted
// here; on Linux the process source (platform/process_source.h) gives the seconds from the
// start ticks of /proc/<pid>/stat, CLK_TCK and the boot time.
#pragma once

#include <cstdint>

namespace cli_detect {

// The creation time's whole seconds since 1601, minus 11,644,473,600; 0 when that would
// be negative (a time before 1970).
std::uint64_t unix_seconds_from_filetime(std::uint64_t filetime_100ns);

}  // namespace cli_detect
