#include "core/response_meter/json_from_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace response_meter {
namespace {

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(JsonFromBytes, AcceptsOneValueWithTrailingWhiteSpaceOnly) {
  struct Case {
    std::string text;
    bool ok;
    std::string error_part;  // part of the error text when refused
  };
  const Case cases[] = {
      {"{\"a\":1}", true, ""},
      {" \t\r\n{\"a\":1} \t\r\n", true, ""},
      {"12", true, ""},
      {"\"x\"", true, ""},
      {nested(128), true, ""},
      {nested(129), false, "nesting deeper than 128"},
      {"{\"a\":1} x", false, "trailing characters"},
      {"{\"a\":1}{\"a\":2}", false, "trailing characters"},
      {"1 2", false, "trailing characters"},
      {"\"a\"\"b\"", false, "trailing characters"},
      {"{\"a\":1}\f", false, "trailing characters"},
      {"\xEF\xBB\xBF{\"a\":1}", false, "byte order mark"},
      {"{\"a\":1,\"a\":2}", false, "duplicate member name"},
      {"\"\xFF\"", false, "invalid JSON"},
      {"", false, "invalid JSON"},
      {"{\"a\":", false, "invalid JSON"},
  };
  for (const auto& c : cases) {
    const auto r = json_from_bytes(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (!c.ok && !r) {
      EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << c.text << ": " << r.error().message;
    }
  }
}

TEST(JsonFromBytes, NumbersKeepTheirKind) {
  const auto r = json_from_bytes(R"({"f":1.0,"n":-3,"u":18446744073709551615,"z":0})");
  ASSERT_TRUE(r);
  EXPECT_TRUE((*r)["f"].is_number_float());
  EXPECT_TRUE((*r)["n"].is_number_integer() && !(*r)["n"].is_number_unsigned());
  EXPECT_TRUE((*r)["u"].is_number_unsigned());
  EXPECT_EQ((*r)["u"].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE((*r)["z"].is_number_unsigned());
}

}  // namespace
}  // namespace response_meter
