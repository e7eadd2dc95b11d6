#include "cli/capture_shape/schema_word.h"

#include <gtest/gtest.h>

namespace capture_shape {
namespace {

TEST(IsSchemaWord, TellsSchemaNamesFromData) {
  struct Case {
    std::string text;
    std::string_view separators;
    bool word;
  };
  const Case cases[] = {
      {"model", kKeySeparators, true},
      {"content-type", kHeaderSeparators, true},
      {"x-goog-api-key", kHeaderSeparators, true},
      {"v1beta", kPathSeparators, true},
      {"abc-4o", kKeySeparators, true},
      {"report-v2-20240115", kKeySeparators, true},
      {"$schema", kKeySeparators, true},
      {"2", kKeySeparators, true},
      {"1.5", kKeySeparators, true},
      {"10.2.3", kKeySeparators, true},
      {"12345", kKeySeparators, true},
      {"inputTokenCount", kKeySeparators, true},
      {std::string(64, 'a').replace(24, 1, "-").replace(49, 1, "-"), kKeySeparators, true},
      {"", kKeySeparators, false},
      {std::string(65, 'a'), kKeySeparators, false},
      {"123e4567-e89b-12d3-a456-426614174000", kKeySeparators, false},
      {"123E4567-E89B-12D3-A456-426614174000", kKeySeparators, false},
      {"0123456789abcdef", kKeySeparators, false},
      {"123456", kKeySeparators, false},
      {"1.2.3.4", kKeySeparators, false},
      {"...", kKeySeparators, false},
      {"12345678", kKeySeparators, false},
      {"report-19891231", kKeySeparators, false},
      {"report-20241301", kKeySeparators, false},
      {"report-20240100", kKeySeparators, false},
      {"abc-12345", kKeySeparators, false},
      {"abcdefghijklm1", kKeySeparators, false},
      {"a1b2c3", kKeySeparators, false},
      {std::string(25, 'a'), kKeySeparators, false},
      {"ABCDE", kKeySeparators, false},
      {"aBcDeFgHiJ", kKeySeparators, false},
      {"aBcDeFgHi", kKeySeparators, true},
      {"a b", kKeySeparators, false},
      {"alice@example", kKeySeparators, false},
      {"a/b", kKeySeparators, false},
      {"caf\xC3\xA9", kKeySeparators, false},
      {"$schema", kHeaderSeparators, false},
      {"a:b", kPathSeparators, true},
      {"a:b", kHeaderSeparators, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_schema_word(c.text, c.separators), c.word) << c.text;
}

TEST(KeyShape, KeepsSchemaWordsAsTheyStand) {
  EXPECT_EQ(key_shape("inputTokens"), "inputTokens");
  EXPECT_EQ(key_shape("alice@example.com"), "{key}");
  EXPECT_EQ(key_shape("Model"), "Model");
}

TEST(IsCounterKey, EndsWithTokensOrTokenCount) {
  for (const char* k : {"input_tokens", "outputTokens", "total-tokens", "promptTokenCount", "TOKENS"}) EXPECT_TRUE(is_counter_key(k)) << k;
  for (const char* k : {"count", "tokens_used", "token"}) EXPECT_FALSE(is_counter_key(k)) << k;
}

}  // namespace
}  // namespace capture_shape
