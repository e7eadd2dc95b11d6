#include "core/cli_detect/process_time.h"

#include <gtest/gtest.h>

namespace cli_detect {
namespace {

TEST(ProcessRulesTimes, FiletimeSeconds) {
  const struct {
    std::uint64_t filetime;
    std::uint64_t seconds;
  } filetimes[] = {
      {0, 0},
      {116'444'736'000'000'000ull - 1, 0},  // just before 1970
      {116'444'736'000'000'000ull, 0},
      {116'444'736'000'000'000ull + 10'000'000, 1},
      {116'444'736'000'000'000ull + 17'000'000'000'000'000ull + 9'999'999, 1'700'000'000},
      {~0ull, 1'844'674'407'370ull - 11'644'473'600ull},
  };
  for (const auto& c : filetimes) EXPECT_EQ(unix_seconds_from_filetime(c.filetime), c.seconds) << c.filetime;
}

}  // namespace
}  // namespace cli_detect
