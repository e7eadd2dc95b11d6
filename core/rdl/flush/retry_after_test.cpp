#include "core/rdl/flush/retry_after.h"

#include <gtest/gtest.h>

#include <limits>

namespace rdl::flush {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;  // Tue, 14 Nov 2023 22:13:20 GMT

TEST(RetryAfter, SecondsAndDates) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"120", 120},
      {"+7", 7},
      {" 30 ", 30},
      {"\t0\t", 0},
      {"Tue, 14 Nov 2023 22:13:30 GMT", 10},
      {"Tuesday, 14-Nov-23 22:13:30 GMT", 10},
      {"Tue Nov 14 22:13:30 2023", 10},
      {"Mon, 13 Nov 2023 22:13:30 GMT", 0},
      {"Tue, 14 Nov 2023 22:13:20 GMT", 0},
      {"soon", std::nullopt},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"+", std::nullopt},
      {"1 2", std::nullopt},
      {"12\x01", std::nullopt},
      {"12\xC3\xA9", std::nullopt},
      {"Tue, 14 Nov 2023 22:13:30 UTC", std::nullopt},
      {"Tue, 31 Feb 2023 22:13:30 GMT", std::nullopt},
      {"99999999999999999999999", std::numeric_limits<std::uint64_t>::max()},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_retry_after(c.value, kNow), c.want) << "'" << c.value << "'";
}

TEST(RetryAfter, HttpDateForms) {
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parse_http_date("Sun Nov  6 08:49:37 1994"), 784111777);
  EXPECT_FALSE(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT "));
  EXPECT_FALSE(parse_http_date("Sun, 06 Nov 1994 24:49:37 GMT"));
}

}  // namespace
}  // namespace rdl::flush
