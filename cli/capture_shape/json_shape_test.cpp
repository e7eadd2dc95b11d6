#include "cli/capture_shape/json_shape.h"

#include <gtest/gtest.h>

#include "cli/capture_shape/capture_shape_testing.h"
#include "core/response_meter/json_from_bytes.h"

namespace capture_shape {
namespace {

using testing::compact;

base::Json parse(std::string_view text) {
  auto v = response_meter::json_from_bytes(text);
  if (!v) throw std::runtime_error(v.error().message);
  return *v;
}

std::string shape_of(std::string_view text) { return compact(json_shape(summarize_json(parse(text), false, 0))); }

TEST(JsonShape, ShowsOnlySmallNonNegativeIntegersUnderCounterKeys) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"input_tokens":12})", R"({"keys":{"input_tokens":{"type":"number","value":12}},"type":"object"})"},
      {R"({"outputTokens":1000000000})", R"({"keys":{"outputTokens":{"type":"number","value":1000000000}},"type":"object"})"},
      {R"({"outputTokens":1000000001})", R"({"keys":{"outputTokens":{"type":"number"}},"type":"object"})"},
      {R"({"total-tokens":-1})", R"({"keys":{"total-tokens":{"type":"number"}},"type":"object"})"},
      {R"({"promptTokenCount":1.5})", R"({"keys":{"promptTokenCount":{"type":"number"}},"type":"object"})"},
      {R"({"promptTokenCount":1e3})", R"({"keys":{"promptTokenCount":{"type":"number"}},"type":"object"})"},
      {R"({"promptTokenCount":2.0})", R"({"keys":{"promptTokenCount":{"type":"number"}},"type":"object"})"},
      {R"({"count":12})", R"({"keys":{"count":{"type":"number"}},"type":"object"})"},
      {R"(12)", R"({"type":"number"})"},
      {R"({"usage":{"input_tokens":[5]}})",
       R"({"keys":{"usage":{"keys":{"input_tokens":{"items":{"type":"number"},"length":1,"type":"array"}},"type":"object"}},"type":"object"})"},
      {R"([{"input_tokens":12},{"input_tokens":40}])",
       R"({"items":{"keys":{"input_tokens":{"type":"number","value_max":40,"value_min":12}},"type":"object"},"length":2,"type":"array"})"},
      {R"([{"input_tokens":12},{"input_tokens":0.5}])",
       R"({"items":{"keys":{"input_tokens":{"type":"number"}},"type":"object"},"length":2,"type":"array"})"},
  };
  for (const auto& [doc, want] : cases) EXPECT_EQ(shape_of(doc), want) << doc;
}

TEST(JsonShape, DescribesTypesKeysAndLengths) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a":1,"b":"h\u00e9llo"})", R"({"keys":{"a":{"type":"number"},"b":{"length":5,"type":"string"}},"type":"object"})"},
      {R"(["abc","abcde"])", R"({"items":{"length_max":5,"length_min":3,"type":"string"},"length":2,"type":"array"})"},
      {R"([1,"x"])", R"({"items":{"any_of":[{"type":"number"},{"length":1,"type":"string"}]},"length":2,"type":"array"})"},
      {R"([[],[]])", R"({"items":{"length":0,"type":"array"},"length":2,"type":"array"})"},
      {R"([])", R"({"length":0,"type":"array"})"},
      {R"([{"v":null},{"v":{}}])",
       R"({"items":{"keys":{"v":{"any_of":[{"type":"null"},{"keys":{},"type":"object"}]}},"type":"object"},"length":2,"type":"array"})"},
      {R"([true,null])", R"({"items":{"any_of":[{"type":"null"},{"type":"bool"}]},"length":2,"type":"array"})"},
      {R"({"alice@example.com":"x","bob@example.com":1})",
       R"({"keys":{"{key}":{"any_of":[{"type":"number"},{"length":1,"type":"string"}]}},"type":"object"})"},
  };
  for (const auto& [doc, want] : cases) EXPECT_EQ(shape_of(doc), want) << doc;
}

std::string object_of_keys(std::size_t n, std::size_t uuids) {
  std::string doc = "{";
  for (std::size_t i = 0; i < n; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "key%c%c", static_cast<char>('a' + i / 26 % 26), static_cast<char>('a' + i % 26));
    doc += (i ? ",\"" : "\"") + std::string(key) + "\":1";
  }
  for (std::size_t i = 0; i < uuids; ++i) doc += ",\"123e4567-e89b-12d3-a456-42661417400" + std::to_string(i) + "\":2";
  return doc + "}";
}

TEST(JsonShape, ListsAtMost200KeysAndAlwaysThePlaceholder) {
  const base::Json plain = json_shape(summarize_json(parse(object_of_keys(250, 0)), false, 0));
  EXPECT_EQ(plain["keys"].size(), 200u);
  EXPECT_EQ(plain["omitted_keys"], 50);
  EXPECT_TRUE(plain["keys"].contains("keyhr"));  // the 200th in byte order
  EXPECT_FALSE(plain["keys"].contains("keyhs"));

  const base::Json mixed = json_shape(summarize_json(parse(object_of_keys(250, 3)), false, 0));
  EXPECT_EQ(mixed["keys"].size(), 200u);
  EXPECT_TRUE(mixed["keys"].contains("{key}"));
  EXPECT_TRUE(mixed["keys"].contains("keyhq"));
  EXPECT_FALSE(mixed["keys"].contains("keyhr"));
  EXPECT_EQ(mixed["omitted_keys"], 51);

  const base::Json exact = json_shape(summarize_json(parse(object_of_keys(200, 0)), false, 0));
  EXPECT_FALSE(exact.contains("omitted_keys"));
}

TEST(JsonShape, CutsNestingBelowDepth32) {
  const std::string doc = std::string(40, '[') + std::string(40, ']');
  base::Json node = json_shape(summarize_json(parse(doc), false, 0));
  for (int depth = 0; depth <= 32; ++depth) {
    ASSERT_EQ(node["type"], "array") << depth;
    node = base::Json(node["items"]);
  }
  EXPECT_EQ(compact(node), R"({"type":"truncated_depth"})");
}

TEST(JsonFormText, IgnoresValuesAndLengthsButNotTypes) {
  auto form = [](std::string_view doc) { return json_form_text(summarize_json(parse(doc), false, 0)); };
  EXPECT_EQ(form(R"({"a":1})"), form(R"({"a":2.5})"));
  EXPECT_EQ(form(R"({"a":"x","b":[1]})"), form(R"({"a":"longer","b":[3,4]})"));
  EXPECT_NE(form(R"({"a":1})"), form(R"({"a":"1"})"));
  EXPECT_EQ(form(R"({"a":null,"b":[{"c":true}]})"), "{a:null,b:[{c:bool}]}");
  EXPECT_EQ(form(R"([1,"x",null])"), "[null|num|str]");
  EXPECT_EQ(form(R"([])"), "[]");
  const std::string many = form(object_of_keys(250, 0));
  EXPECT_TRUE(many.ends_with(",\u2026}")) << many.substr(many.size() - 20);
}

TEST(MergeJsonNode, CombinesRangesAndKeys) {
  JsonNode a = summarize_json(parse(R"({"input_tokens":40,"s":"ab"})"), false, 0);
  merge_json_node(a, summarize_json(parse(R"({"input_tokens":12,"t":null})"), false, 0));
  EXPECT_EQ(compact(json_shape(a)),
            R"({"keys":{"input_tokens":{"type":"number","value_max":40,"value_min":12},"s":{"length":2,"type":"string"},"t":{"type":"null"}},"type":"object"})");
}

}  // namespace
}  // namespace capture_shape
