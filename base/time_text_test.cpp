#include "base/time_text.h"

#include <gtest/gtest.h>

using usage::format_utc_timestamp;
using usage::parse_rfc3339_secs;

TEST(TimeText, Formats) {
  EXPECT_EQ(format_utc_timestamp(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_utc_timestamp(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(format_utc_timestamp(-86400), "1969-12-31T00:00:00Z");
  EXPECT_EQ(format_utc_timestamp(1700000000), "2023-11-14T22:13:20Z");
  EXPECT_EQ(format_utc_timestamp(-62135596800), "0001-01-01T00:00:00Z");
  EXPECT_EQ(format_utc_timestamp(-62167219200 - 86400 * 365), "-001-01-01T00:00:00Z");
}

TEST(TimeText, FormatsTheEndsOfTheRange) {
  EXPECT_EQ(format_utc_timestamp(INT64_MAX).substr(0, 1), "2");
  EXPECT_EQ(format_utc_timestamp(INT64_MIN).substr(0, 1), "-");
  EXPECT_TRUE(format_utc_timestamp(INT64_MIN).ends_with("T08:29:52Z"));
}

TEST(TimeText, Parses) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> secs;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01t00:00:00z", 0},
      {"2023-11-14T22:13:20Z", 1700000000},
      {"2025-01-02T03:04:05+02:00", 1735779845},
      {"2024-03-10T12:00:00+02:00", *parse_rfc3339_secs("2024-03-10T10:00:00Z")},
      {"2024-03-10T12:00:00-02:00", *parse_rfc3339_secs("2024-03-10T14:00:00Z")},
      {"2024-03-10T12:00:00.123456Z", *parse_rfc3339_secs("2024-03-10T12:00:00Z")},
      {"2024-03-10T12:00:00.Z", *parse_rfc3339_secs("2024-03-10T12:00:00Z")},
      {"2024-03-10T12:00:00.123", std::nullopt},
      {"2024-03-10T12:00:00.", std::nullopt},
      {"2024-03-10T12:00:00", std::nullopt},
      {"2024-03-10 12:00:00Z", std::nullopt},
      {"2024-3-10T12:00:00Z", std::nullopt},
      {"2024-03-10T12:00:00+0200", std::nullopt},
      {"2024-03-10T12:00:00Z ", std::nullopt},
      {"2025-01-02T03:04:05Zx", std::nullopt},
      {"2024-13-10T12:00:00Z", std::nullopt},
      {"2024-03-00T12:00:00Z", std::nullopt},
      {"2024-03-10T24:00:00Z", std::nullopt},
      {"2024-03-10T12:60:00Z", std::nullopt},
      {"2024-03-10T12:00:60Z", *parse_rfc3339_secs("2024-03-10T12:01:00Z")},
      {"2024-02-31T00:00:00Z", *parse_rfc3339_secs("2024-03-02T00:00:00Z")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339_secs(c.text), c.secs) << c.text;
}

TEST(TimeText, RoundTripYears0To9999) {
  const std::int64_t first = usage::days_from_civil(0, 1, 1) * 86400;
  const std::int64_t last = usage::days_from_civil(9999, 12, 31) * 86400 + 86399;
  for (std::int64_t s = first; s <= last; s += 86400 * 7 + 3607) {
    auto text = format_utc_timestamp(s);
    ASSERT_EQ(parse_rfc3339_secs(text), s) << text;
  }
  EXPECT_EQ(parse_rfc3339_secs(format_utc_timestamp(last)), last);
}

TEST(TimeText, IntegerField) {
  EXPECT_EQ(usage::parse_i64_field("+123", 0, 4), 123);
  EXPECT_EQ(usage::parse_i64_field("-123", 0, 4), -123);
  EXPECT_EQ(usage::parse_i64_field("-9223372036854775808", 0, 20), INT64_MIN);
  EXPECT_EQ(usage::parse_i64_field("9223372036854775808", 0, 19), std::nullopt);
  EXPECT_EQ(usage::parse_i64_field("12", 1, 0), std::nullopt);
  EXPECT_EQ(usage::parse_i64_field("12", 0, 3), std::nullopt);
  EXPECT_EQ(usage::parse_i64_field("+", 0, 1), std::nullopt);
  EXPECT_EQ(usage::parse_i64_field("\xC3\xA9", 1, 2), std::nullopt);
}
