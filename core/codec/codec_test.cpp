#include "core/codec/codec.h"

#include <gtest/gtest.h>

TEST(Compress, GzipRoundTripAndBounds) {
  const std::string text(100000, 'a');
  auto z = codec::gzip(text);
  ASSERT_TRUE(z);
  EXPECT_LT(z->size(), 1000u);
  auto back = codec::gunzip(*z, text.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, text);
  EXPECT_FALSE(codec::gunzip(*z, text.size() - 1));
  EXPECT_FALSE(codec::gunzip(z->substr(0, z->size() - 4), text.size()));
  EXPECT_FALSE(codec::gunzip(*z + "x", text.size()));
  EXPECT_FALSE(codec::gunzip("plain", 100));
  auto empty = codec::gzip("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(codec::gunzip(*empty, 0).value(), "");
}
