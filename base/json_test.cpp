#include "base/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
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
      // nlohmann's parser takes a NUL byte for the end of the input, as of a C string.
      {std::string("{}\0x", 4), false},
      {std::string("[1]\0", 4), false},
      {std::string("\"a\0\"", 4), false},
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

// Text without a Unicode form: the default refuses the document, the replacing mode reads
// one U+FFFD per lone surrogate escape and per maximal ill-formed UTF-8 subpart and keeps
// every other rule of the strict reader.
TEST(StrictJson, InvalidTextRefusedOrReplaced) {
  struct Case {
    const char* name;
    std::string text;
    bool strict_ok;
    const char* replaced;  // the value read with InvalidText::replace as JSON text; nullptr: refused
  };
  const Case cases[] = {
      {"lone high surrogate", R"("a\ud83d b")", false, R"("a\ufffd b")"},
      {"lone low surrogate", R"("\ude00b")", false, R"("\ufffdb")"},
      {"high then a non-surrogate escape", R"("\ud83d\u0041")", false, R"("\ufffdA")"},
      {"high then a two-byte escape", R"("\ud83d\n")", false, R"("\ufffd\n")"},
      {"high at the end of the string", R"("ab\ud83d")", false, R"("ab\ufffd")"},
      {"high alone", R"("\uD83D")", false, R"("\ufffd")"},
      {"two highs, then a low", R"("\ud83d\ud83d\ude00")", false, R"("\ufffd\ud83d\ude00")"},
      {"low before high", R"("\ude00\ud83d")", false, R"("\ufffd\ufffd")"},
      {"escaped backslash, then a lone high", R"("\\\ud83d")", false, R"("\\\ufffd")"},
      {"in a member name", R"({"k\udfff":1})", false, R"({"k\ufffd":1})"},
      {"ill-formed bytes", "[\"a\xFF\xFE" "b\"]", false, R"(["a\ufffd\ufffdb"])"},
      {"overlong two-byte form", "\"\xC0\xAF\"", false, R"("\ufffd\ufffd")"},
      {"overlong three-byte form", "\"\xE0\x80\xAF\"", false, R"("\ufffd\ufffd\ufffd")"},
      {"surrogate in UTF-8", "\"\xED\xA0\xBD\"", false, R"("\ufffd\ufffd\ufffd")"},
      {"cut four-byte form", "\"x\xF0\x9F\x98\"", false, R"("x\ufffd")"},
      {"both kinds", "\"\xFF\\udc00\"", false, R"("\ufffd\ufffd")"},
      // Controls: well-formed text reads the same in both modes.
      {"surrogate pair", R"("\ud83d\ude00")", true, "\"\xF0\x9F\x98\x80\""},
      {"upper-case pair", R"("\uD83D\uDE00")", true, "\"\xF0\x9F\x98\x80\""},
      {"escaped backslash before u", R"("\\ud83d")", true, R"("\\ud83d")"},
      {"four-byte form", "\"\xF0\x9F\x98\x80\"", true, "\"\xF0\x9F\x98\x80\""},
      // Replacing makes no other document readable.
      {"bare escape", R"(\ud83d)", false, nullptr},
      {"bad byte outside a string", "[1,\xFF]", false, nullptr},
      {"unterminated string", R"("\ud83d)", false, nullptr},
      {"trailing comma", R"(["\ud83d",])", false, nullptr},
      {"trailing text", "\"\xFF\" x", false, nullptr},
      {"short escape", R"("\ud83d\u12")", false, nullptr},
      {"names equal once replaced", R"({"\ud800":1,"\udbff":2})", false, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::parse_strict(c.text).has_value(), c.strict_ok) << c.name;
    EXPECT_EQ(base::parse_strict(c.text, base::kDefaultJsonDepth, base::InvalidText::refuse).has_value(),
              c.strict_ok)
        << c.name;
    auto replaced = base::parse_strict(c.text, base::kDefaultJsonDepth, base::InvalidText::replace);
    if (!c.replaced) {
      EXPECT_FALSE(replaced) << c.name;
      continue;
    }
    ASSERT_TRUE(replaced) << c.name << ": " << replaced.error().message;
    EXPECT_TRUE(base::json_equal(*replaced, base::parse_strict(c.replaced).value())) << c.name;
    EXPECT_EQ(base::replace_invalid_text(c.text).has_value(), !c.strict_ok) << c.name;
  }
}

TEST(StrictJson, ReplacedTextChangesOnlyWhatHasNoUnicodeForm) {
  struct Case {
    std::string text;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {R"({"a":"\ud83d\u0041","b":"\ud83d\ude00"})", R"({"a":"\ufffd\u0041","b":"\ud83d\ude00"})"},
      {"\"\xC3\"", "\"\xEF\xBF\xBD\""},
      {R"(["\"\\",  "\u00e9"])", std::nullopt},
      {"", std::nullopt},
      {"\\", std::nullopt},
      {"\"\\u", std::nullopt},
      {"\"\\\xC3\xA9\"", std::nullopt},  // a broken escape before a well-formed character
      {"\"\\\xC3\"", "\"\\\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(base::replace_invalid_text(c.text), c.out) << c.text;
}

TEST(StrictJson, ReplacingKeepsTheDepthLimit) {
  const std::string deep = std::string(129, '[') + "\"\\ud83d\"" + std::string(129, ']');
  const std::string ok = std::string(128, '[') + "\"\\ud83d\"" + std::string(128, ']');
  EXPECT_FALSE(base::parse_strict(deep, base::kDefaultJsonDepth, base::InvalidText::replace));
  EXPECT_TRUE(base::parse_strict(ok, base::kDefaultJsonDepth, base::InvalidText::replace));
  EXPECT_FALSE(base::parse_strict(ok, 127, base::InvalidText::replace));
}
