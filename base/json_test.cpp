#include "base/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using base::Json;

TEST(StrictJson, RefusesWhatTheDomParserWouldAccept) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"a":1,"a":2})", false},
      {R"({"a":{"b":1,"b":1}})", false},
      {"1x", false},
      {"{} x", false},
      {"{} \t\r\n", true},
      {"\"\xFF\"", false},
      {"", false},
      {"[1,]", false},
      {R"({"a":1,"b":2})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(base::parse_strict(c.text).has_value(), c.ok) << c.text;
}

TEST(StrictJson, DepthLimit) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(base::parse_strict(nested(128)).has_value());
  auto r = base::parse_strict(nested(129));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("deeper than 128"), std::string::npos);
  EXPECT_TRUE(base::parse_strict(nested(3), 3).has_value());
  EXPECT_FALSE(base::parse_strict(nested(4), 3).has_value());
}

TEST(StrictJson, ErrorsDoNotQuoteTheDocument) {
  auto r = base::parse_strict(R"({"refresh_token":"rt-secret-value)");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.find("rt-secret"), std::string::npos) << r.error().message;
}

TEST(StrictJson, DuplicateKeyNamedInError) {
  auto r = base::parse_strict(R"({"k":1,"k":2})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "duplicate member name \"k\"");
}

TEST(StrictJson, NumberKindsKept) {
  auto r = base::parse_strict("[1,-1,1.0,18446744073709551615]");
  ASSERT_TRUE(r);
  EXPECT_TRUE((*r)[0].is_number_unsigned());
  EXPECT_TRUE((*r)[1].is_number_integer());
  EXPECT_TRUE((*r)[2].is_number_float());
  EXPECT_EQ((*r)[3].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(base::dump_compact(*r), "[1,-1,1.0,18446744073709551615]");
}

TEST(JsonEqual, NumberKinds) {
  EXPECT_FALSE(base::json_equal(Json(1), Json(1.0)));
  EXPECT_TRUE(base::json_equal(Json(1), Json(1u)));
  EXPECT_FALSE(base::json_equal(Json(-1), Json(std::numeric_limits<std::uint64_t>::max())));
  EXPECT_TRUE(base::json_equal(Json::parse(R"({"a":[1,"x"]})"), Json::parse(R"({"a":[1,"x"]})")));
  EXPECT_FALSE(base::json_equal(Json::parse(R"({"a":[1]})"), Json::parse(R"({"a":[1.0]})")));
}

TEST(JsonDump, InvalidUtf8DoesNotThrow) {
  Json j = std::string("a\xFF" "b");
  EXPECT_EQ(base::dump_compact(j), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(JsonDump, KeysInByteOrder) {
  Json j = Json::object();
  j["b"] = 1;
  j["a"] = 2;
  j["B"] = 3;
  EXPECT_EQ(base::dump_compact(j), R"({"B":3,"a":2,"b":1})");
}
