#include "core/hook_frame/hook_frame.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using base::Json;

Json parse(std::string_view text) { return base::parse_strict(text).value(); }

TEST(BuildFrame, ExampleLine) {
  auto line = hook_wire::build_frame("claude_code", 1767225600123,
                                     parse(R"({"hook_event_name":"Stop","session_id":"s1"})"), 12.5);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            "{\"at_ms\":1767225600123,\"hook_ms\":12.5,\"record\":{\"hook_event_name\":\"Stop\","
            "\"session_id\":\"s1\"},\"runtime\":\"claude_code\",\"v\":1}\n");
}

TEST(BuildFrame, HookMsLeftOutWhenAbsentOrNotFinite) {
  const std::string want = "{\"at_ms\":-5,\"record\":{},\"runtime\":\"proxy\",\"v\":1}\n";
  for (std::optional<double> ms : {std::optional<double>{}, std::optional<double>{std::nan("")},
                                   std::optional<double>{std::numeric_limits<double>::infinity()},
                                   std::optional<double>{-std::numeric_limits<double>::infinity()}}) {
    auto line = hook_wire::build_frame("proxy", -5, Json::object(), ms);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, want);
  }
}

TEST(BuildFrame, SizeBoundary) {
  // {"at_ms":0,"record":{"k":"<pad>"},"runtime":"x","v":1} has 46 bytes besides the pad.
  const std::string frame_without_pad = "{\"at_ms\":0,\"record\":{\"k\":\"\"},\"runtime\":\"x\",\"v\":1}";
  const std::size_t overhead = frame_without_pad.size();
  auto make = [&](std::size_t json_size) {
    Json rec = Json::object();
    rec["k"] = std::string(json_size - overhead, 'a');
    return hook_wire::build_frame("x", 0, rec, std::nullopt);
  };
  auto at_limit = make(16383);
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->size(), 16384u);
  EXPECT_EQ(at_limit->back(), '\n');
  EXPECT_FALSE(make(16384));
}

TEST(BuildFrame, StringsStayOnOneLine) {
  Json rec = Json::object();
  rec["a"] = "x\ny";
  rec["b"] = std::string("\x1f\x01\b\f\r\t\"\\/\xc3\xa4", 12);
  auto line = hook_wire::build_frame("codex", 1, rec, 0.25);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            "{\"at_ms\":1,\"hook_ms\":0.25,\"record\":{\"a\":\"x\\ny\",\"b\":\"\\u001f\\u0001\\b\\f\\r\\t\\\"\\\\/"
            "\xc3\xa4\\u0000\"},\"runtime\":\"codex\",\"v\":1}\n");
  EXPECT_EQ(line->find('\n'), line->size() - 1);
}

TEST(BuildFrame, NestedValuesAndKeyOrder) {
  auto rec = parse(R"({"z":[1,-2,true,null,{"b":1,"a":2}],"B":"x","a":18446744073709551615,"f":1e300})");
  auto line = hook_wire::build_frame("gemini_cli", 7, rec, 3.0);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            "{\"at_ms\":7,\"hook_ms\":3.0,\"record\":{\"B\":\"x\",\"a\":18446744073709551615,\"f\":1e300,"
            "\"z\":[1,-2,true,null,{\"a\":2,\"b\":1}]},\"runtime\":\"gemini_cli\",\"v\":1}\n");
}

TEST(AppendFloat, ShortestForms) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {3.0, "3.0"},       {12.5, "12.5"},         {0.25, "0.25"},        {0.0421, "0.0421"},
      {0.00001, "0.00001"}, {0.000001, "1e-6"},   {1.5e-7, "1.5e-7"},    {1e16, "1e16"},
      {9999999999999998.0, "9999999999999998.0"}, {1.2345e20, "1.2345e20"}, {0.0, "0.0"},
      {-0.0, "-0.0"},     {-2.5, "-2.5"},         {100.0, "100.0"},      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},          {5e-324, "5e-324"},    {1.7976931348623157e308, "1.7976931348623157e308"},
      {123456.789, "123456.789"},
  };
  for (const auto& c : cases) {
    std::string out;
    hook_wire::append_float(out, c.v);
    EXPECT_EQ(out, c.text) << c.v;
    // Reads back as the same double.
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.v) << out;
  }
}

TEST(AppendJson, IllFormedUtf8IsReplaced) {
  std::string out;
  hook_wire::append_json_string(out, std::string_view("a\xff" "b", 3));
  EXPECT_EQ(out, "\"a\xef\xbf\xbd" "b\"");
}

}  // namespace
