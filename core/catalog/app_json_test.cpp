#include "core/catalog/app_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace catalog {
namespace {

using base::Json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

Json parse(const char* text) {
  auto v = base::parse_strict(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

TEST(AppDomains, SkipsNonStringsAndAppsWithoutDomainArrays) {
  Json apps = parse(R"([
    {"domains":["A.example", 1, null, {"x":"y"}, "B.Example"]},
    {"domains":"text.example"},
    {"domains":null},
    {"domains":{"x":"obj.example"}},
    {"name":"no domains"},
    "not an object",
    {"domains":[]},
    {"domains":[" Pad.Example ", "", "ÉCOLE.example", "a.example"]}
  ])");
  EXPECT_THAT(collect_app_domains(make_domain_cursor(apps)),
              ElementsAre("a.example", "b.example", " pad.example ", "", "École.example", "a.example"));
}

TEST(AppDomains, CursorStaysExhausted) {
  Json apps = parse(R"([{"domains":["x"]}])");
  DomainCursor c = make_domain_cursor(apps);
  EXPECT_EQ(next_app_domain(c), "x");
  EXPECT_EQ(next_app_domain(c), std::nullopt);
  EXPECT_EQ(next_app_domain(c), std::nullopt);
  EXPECT_THAT(collect_app_domains(make_domain_cursor(parse("[]"))), IsEmpty());
  EXPECT_THAT(collect_app_domains(make_domain_cursor(parse("{}"))), IsEmpty());
}

TEST(AppDomains, NextLowercasedDomainFillsTheSlot) {
  Json apps = parse(R"([{"domains":[]}, {"domains":[2, "First.X", "Second.X"]}, {"domains":["third.x"]}])");
  const auto& arr = apps.get_ref<const Json::array_t&>();
  std::span<const Json> rest(arr.data(), arr.size());
  EntrySlot slot;
  EXPECT_EQ(next_lowercased_domain(rest, slot), "first.x");
  ASSERT_EQ(slot.size(), 1u);  // the entries after the one returned
  EXPECT_EQ(slot.front(), "Second.X");
  EXPECT_EQ(rest.size(), 1u);
}

TEST(LowercaseStringValue, OnlyStringsOnlyAscii) {
  EXPECT_EQ(lowercase_string_value(Json("AbC-Ä")), "abc-Ä");
  EXPECT_EQ(lowercase_string_value(Json(1)), std::nullopt);
  EXPECT_EQ(lowercase_string_value(Json(nullptr)), std::nullopt);
  EXPECT_EQ(lowercase_string_value(Json::array({"A"})), std::nullopt);
}

TEST(ExtensionPairs, WellFormedEntriesOnly) {
  Json apps = parse(R"([
    {"browser_extensions":[
      {"browser":"chrome","id":"a","name":"extra members are fine"},
      {"browser":"chrome","id":7},
      {"id":"no-browser"},
      "text",
      {"browser":"Chrome","id":"a"},
      {"browser":"","id":""}
    ]},
    {"browser_extensions":"not an array"},
    {"browser_extensions":[{"browser":"edge","id":"a"},{"browser":"chrome","id":"a"}]}
  ])");
  ExtensionCursor c = make_extension_cursor(&apps);
  std::vector<ExtensionPair> seen;
  while (auto p = next_browser_extension(c)) seen.push_back(*p);
  EXPECT_THAT(seen, ElementsAre(ExtensionPair{"chrome", "a"}, ExtensionPair{"Chrome", "a"}, ExtensionPair{"", ""},
                                ExtensionPair{"edge", "a"}, ExtensionPair{"chrome", "a"}));
  EXPECT_EQ(next_browser_extension(c), std::nullopt);

  ExtensionCursor none = make_extension_cursor(nullptr);
  EXPECT_EQ(next_browser_extension(none), std::nullopt);
}

TEST(ExtensionPairs, SetOrderAndDuplicates) {
  auto set = read_catalog_apps(R"({"apps":[
    {"browser_extensions":[{"browser":"firefox","id":"b"},{"browser":"chrome","id":"z"}]},
    {"browser_extensions":[{"browser":"chrome","id":"z"},{"browser":"chrome","id":"a"},{"browser":"edge","id":"z"}]}
  ]})");
  EXPECT_THAT(set, ElementsAre(ExtensionPair{"chrome", "a"}, ExtensionPair{"chrome", "z"}, ExtensionPair{"edge", "z"},
                               ExtensionPair{"firefox", "b"}));
  EXPECT_TRUE(read_catalog_apps(R"({"apps":[]})").empty());
  EXPECT_TRUE(read_catalog_apps(R"({"apps":"x"})").empty());
  EXPECT_TRUE(read_catalog_apps("nope").empty());
}

TEST(ExtensionBrowserIdPair, Cases) {
  EXPECT_EQ(extension_browser_id_pair(parse(R"({"browser":"edge","id":"x"})")), (ExtensionPair{"edge", "x"}));
  EXPECT_EQ(extension_browser_id_pair(parse(R"({"browser":null,"id":"x"})")), std::nullopt);
  EXPECT_EQ(extension_browser_id_pair(parse(R"(["edge","x"])")), std::nullopt);
}

}  // namespace
}  // namespace catalog
