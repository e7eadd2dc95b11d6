#include "app/account/token/verifier.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Verifier, FiftyInARowAreDistinctAndUseOnlyTheAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto v = enrollment::random_verifier();
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(v->size(), 43u);
    for (char c : *v) EXPECT_NE(enrollment::kVerifierAlphabet.find(c), std::string_view::npos) << c;
    seen.insert(*v);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Verifier, LittleEndianNumbersModulo66) {
  // 0, 65, 66 and 0xFFFFFFFF (4294967295 % 66 = 3) in turn.
  const std::uint32_t numbers[] = {0, 65, 66, 0xFFFFFFFFu};
  std::size_t call = 0;
  auto source = [&](std::span<std::uint8_t> out) {
    const std::uint32_t n = numbers[call++ % 4];
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(n >> (8 * i));
    return true;
  };
  auto v = enrollment::random_verifier(source);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->substr(0, 4), "A~AD");
  EXPECT_EQ(call, 43u);
  EXPECT_FALSE(enrollment::random_verifier([](std::span<std::uint8_t>) { return false; }));
}

}  // namespace
