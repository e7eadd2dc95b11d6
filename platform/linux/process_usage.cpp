#include "platform/process_usage.h"

#include "platform/read_file.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform::process {

std::optional<OwnUsage> own_usage() {
  auto stat = read_file_bounded("/proc/self/stat", 8192);
  auto statm = read_file_bounded("/proc/self/statm", 8192);
  if (!stat || !statm) return std::nullopt;
  // The command name (field 2) is in parentheses and may contain blanks: fields after
  // the last ')' start with field 3 (state).
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  const char* p = stat->c_str() + close + 1;
  unsigned long long utime = 0, stime = 0;
  for (int field = 3; field <= 15 && *p; ++field) {
    while (*p == ' ') ++p;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(p, &end, 10);
    if (field == 14) utime = v;
    if (field == 15) stime = v;
    if (end == p) {
      while (*p && *p != ' ') ++p;
    } else {
      p = end;
    }
  }
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (ticks <= 0 || page <= 0) return std::nullopt;
  unsigned long long size = 0, resident = 0;
  char* end = nullptr;
  size = std::strtoull(statm->c_str(), &end, 10);
  (void)size;
  resident = std::strtoull(end, nullptr, 10);
  OwnUsage u;
  u.user_time_100ns = utime * (10'000'000ULL / static_cast<unsigned long long>(ticks));
  u.kernel_time_100ns = stime * (10'000'000ULL / static_cast<unsigned long long>(ticks));
  u.resident_bytes = resident * static_cast<unsigned long long>(page);
  return u;
}

}  // namespace platform::process
