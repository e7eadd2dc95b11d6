#include "core/rdl/mapping_doc/mapping_doc.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace rdl::mapping {
namespace {

base::Json parse(std::string_view text) { return *base::parse_strict(text); }

TEST(LookupPath, ExactKeyDotsArraysAndFallbacks) {
  const base::Json v = parse(R"({"a.b":1,"a":{"b":2,"b.c":3},"x":[10,20],
      "message":{"content":[{"type":"tool_use"}]},"event.timestamp":"t",
      "y":{"z":[{"k":[5,6]}]}})");
  struct Case {
    const char* path;
    const char* want;  // compact JSON, or nullptr for no result
  } cases[] = {
      {"a.b", "1"},          // exact key first
      {"a.b.c", "3"},        // the deeper key with a dot
      {"x[5]", nullptr},     // out of range
      {"x[+1]", "20"},       // a plus sign is allowed
      {"x[1]", "20"},
      {"x[]", nullptr},
      {"x[+]", nullptr},
      {"x[-1]", nullptr},
      {"x[18446744073709551616]", nullptr},  // overflows u64, then dotted split finds nothing
      {"message.content[0].type", "\"tool_use\""},
      {"message.content[0]type", "\"tool_use\""},
      {"message.content[1].type", nullptr},
      {"event.timestamp", "\"t\""},
      {"y.z[0].k[1]", "6"},
      {"a", R"({"b":2,"b.c":3})"},
      {"nope", nullptr},
      {"", nullptr},
      {"[0]", nullptr},
  };
  for (const auto& c : cases) {
    const base::Json* got = lookup_path(v, c.path);
    if (!c.want) {
      EXPECT_EQ(got, nullptr) << c.path;
    } else {
      ASSERT_NE(got, nullptr) << c.path;
      EXPECT_EQ(base::dump_compact(*got), c.want) << c.path;
    }
  }
  EXPECT_EQ(lookup_path(parse("[1,2]"), "[0]"), nullptr);  // only objects are searched
  EXPECT_EQ(lookup_path(parse("3"), ""), nullptr);
}

TEST(LookupPath, ShorterPrefixIsTriedWhenTheLongerFails) {
  // "a.b" exists but holds no "c"; "a" holds "b.c".
  const base::Json v = parse(R"({"a.b":{"x":1},"a":{"b.c":7}})");
  const base::Json* got = lookup_path(v, "a.b.c");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(*got, 7);
}

TEST(UrlHost, Cases) {
  struct Case {
    const char* url;
    std::optional<std::string> want;
  } cases[] = {
      {"https://User:pw@Example.COM:8443/path?q#f", "example.com"},
      {"  http://host.example/x  ", "host.example"},
      {"http://[2001:DB8::1]:80/", "[2001:db8::1]"},
      {"http://[2001:db8::1", std::nullopt},
      {"example.com/path", std::nullopt},
      {"https://", std::nullopt},
      {"https://user@/x", std::nullopt},
      {"https://:80/", std::nullopt},
      {"wss://a@b@Host?x", "host"},
      {"file:///etc/passwd", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_host(c.url), c.want) << c.url;
}

TEST(MappingDoc, LoadsOnceUnderConcurrentFirstUse) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { (void)load_doc(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_count(), 1);
  ASSERT_TRUE(load_doc().is_object());
  EXPECT_EQ(load_doc()["name"], "rdl-mappings");
  EXPECT_EQ(load_doc()["version"], "1.0");
}

TEST(HookEventNames, FirstOccurrenceOnceAndMissingBlocks) {
  const base::Json doc = parse(R"({"hooks":{"rt":{"rules":[
      {"match":{"hook_event_name":"A"}},{"match":{"hook_event_name":"B","tool_name":"x"}},
      {"match":{"hook_event_name":"A"}},{"match":{"hook_event_name":3}},{"nomatch":1},
      {"match":{"hook_event_name":"C"}}]},"bad":{"rules":{}}}})");
  EXPECT_EQ(hook_event_names(doc, "rt"), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(hook_event_names(doc, "bad").empty());
  EXPECT_TRUE(hook_event_names(doc, "missing").empty());
  EXPECT_TRUE(hook_event_names(base::Json(nullptr), "rt").empty());
}

}  // namespace
}  // namespace rdl::mapping
