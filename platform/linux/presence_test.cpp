#include "platform/presence.h"

#include <gtest/gtest.h>

namespace {

TEST(Presence, LinuxReportsWindowsHelloUnavailable) {
  hello::HelloOps& ops = hello::platform_hello();
  EXPECT_EQ(ops.availability(), hello::HelloAvailability::device_not_present);
  EXPECT_EQ(ops.ensure_key(true).error(), hello::kNotSupported);
  const std::uint8_t challenge[32] = {};
  EXPECT_EQ(ops.sign_challenge(challenge).error(), hello::kNotSupported);
}

TEST(Presence, FakeSignsDeterministicallyPerKey) {
  hello::FakeHello fake;
  const std::uint8_t a[32] = {1}, b[32] = {2};
  EXPECT_EQ(fake.sign_challenge(a).error(), hello::kNoKey);
  ASSERT_TRUE(fake.ensure_key(true));
  auto s1 = fake.sign_challenge(a), s2 = fake.sign_challenge(a), s3 = fake.sign_challenge(b);
  ASSERT_TRUE(s1 && s2 && s3);
  EXPECT_EQ(s1->size(), 64u);
  EXPECT_EQ(*s1, *s2);
  EXPECT_NE(*s1, *s3);
  fake.delete_key();
  ASSERT_TRUE(fake.ensure_key(true));
  EXPECT_NE(*fake.sign_challenge(a), *s1);
  EXPECT_EQ(fake.sign_calls(), 5);
}

}  // namespace
