#include "platform/process_usage.h"

#include <gtest/gtest.h>

#include <vector>

TEST(OwnUsage, ReadsCpuAndResidentSize) {
  auto before = platform::process::own_usage();
  ASSERT_TRUE(before);
  EXPECT_GT(before->resident_bytes, 0u);
  // Touch memory and burn CPU so both readings move.
  std::vector<char> block(64u << 20, 1);
  volatile unsigned long sink = 0;
  for (unsigned long i = 0; i < 300'000'000UL; ++i) sink = sink + i;
  auto after = platform::process::own_usage();
  ASSERT_TRUE(after);
  EXPECT_GE(after->resident_bytes, before->resident_bytes + (32u << 20));
  EXPECT_GT(after->user_time_100ns + after->kernel_time_100ns, before->user_time_100ns + before->kernel_time_100ns);
  EXPECT_EQ(block[12345], 1);
}
