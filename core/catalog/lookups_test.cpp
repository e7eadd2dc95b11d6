#include "core/catalog/lookups.h"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"

namespace catalog {
namespace {

using base::Json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string doc_text(Json apps) { return base::dump_compact(Json{{"apps", std::move(apps)}}); }

TEST(SlugMap, KeysAndLastAppWins) {
  auto map = build_slug_map(doc_text(Json::array({
      {{"slug", "a"}, {"display_name", "A"}, {"vendor", "V"}, {"bundle_ids", {"b.a"}},
       {"windows_package_family_names", {"Shared_x"}}, {"windows_product_names", {"A"}}, {"cli_binaries", {"acli"}},
       {"windows_publishers", {"P"}}, {"team_ids", {"T"}}},
      {{"display_name", "NoSlug"}, {"vendor", "V"}, {"windows_product_names", {"NS"}}},
      {{"slug", "b"}, {"display_name", "B"}, {"vendor", "V"}, {"windows_product_names", {"Shared_x"}}},
  })));
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at("b.a"), "a");
  EXPECT_EQ(map.at("A"), "a");
  EXPECT_EQ(map.at("Shared_x"), "b");
  EXPECT_FALSE(map.contains("acli"));  // CLI binaries, publishers and team ids are no keys
  EXPECT_FALSE(map.contains("P"));
  EXPECT_FALSE(map.contains("T"));
  EXPECT_FALSE(map.contains("NS"));
}

TEST(SlugMap, Embedded) {
  EXPECT_EQ(slug_for_name("Claude"), "claude");
  EXPECT_EQ(slug_for_name("claude"), std::nullopt);  // case-sensitive; CLI names are no keys
  EXPECT_EQ(slug_for_name("Claude Code"), "claude-code");
  EXPECT_EQ(slug_for_name("AnthropicPBC.Claude_fnn82j28hfe8t"), "claude");
  EXPECT_EQ(slug_for_name("com.openai.codex"), "chatgpt");
  EXPECT_EQ(slug_for_name("OpenAI.Codex_2p2nqsd0c76g0"), "codex-desktop");
  EXPECT_EQ(slug_for_name("com.todesktop.230313mzl4w4u92"), "cursor");
}

TEST(CollectForSlug, BundleIdsOfEveryAppWithTheSlug) {
  auto text = doc_text(Json::array({
      {{"slug", "c"}, {"display_name", "C"}, {"vendor", "V"}, {"bundle_ids", {"z", "a"}}},
      {{"slug", "d"}, {"display_name", "D"}, {"vendor", "V"}, {"bundle_ids", {"d"}}},
      {{"slug", "c"}, {"display_name", "C2"}, {"vendor", "V"}, {"bundle_ids", {"a"}}},
  }));
  EXPECT_THAT(collect_for_slug(text, "c"), ElementsAre("z", "a", "a"));
  EXPECT_THAT(collect_for_slug(text, "x"), IsEmpty());
  EXPECT_THAT(init_sorted_names_for_slug(), ElementsAre("com.todesktop.230313mzl4w4u92"));
}

TEST(RelatedNames, OwnPublishersAndVendorFallback) {
  auto apps = apps_from_text(doc_text(Json::array({
      {{"slug", "own"}, {"vendor", "V"}, {"windows_publishers", {"Z", 3, "A", "Z"}}},
      {{"slug", "fallback"}, {"vendor", "V"}, {"windows_publishers", Json::array()}},
      {{"slug", "pkg1"}, {"vendor", "V"}, {"windows_package_family_names", {"F_1"}}, {"windows_publishers", {"Q", "B"}}},
      {{"slug", "pkg2"}, {"vendor", "V"}, {"windows_package_family_names", {7, "F_2"}}, {"windows_publishers", {"B"}}},
      {{"slug", "nopkg"}, {"vendor", "V"}, {"windows_package_family_names", {7}}, {"windows_publishers", {"N"}}},
      {{"slug", "other"}, {"vendor", "W"}, {"windows_package_family_names", {"F_3"}}, {"windows_publishers", {"O"}}},
      {{"slug", "novendor"}, {"vendor", 5}},
      {{"slug", "own"}, {"vendor", "V"}, {"windows_publishers", {"second"}}},
  })));
  ASSERT_EQ(apps.size(), 8u);
  EXPECT_THAT(related_names_for_slug(apps, "own"), ElementsAre("Z", "A", "Z"));  // as written
  EXPECT_THAT(related_names_for_slug(apps, "fallback"), ElementsAre("B", "Q"));   // sorted, distinct
  EXPECT_THAT(related_names_for_slug(apps, "novendor"), IsEmpty());
  EXPECT_THAT(related_names_for_slug(apps, "unknown"), IsEmpty());
}

TEST(RelatedNames, Embedded) {
  EXPECT_THAT(related_names_for_slug("codex-cli"), ElementsAre("50BDFD77-8903-4850-9FFE-6E8522F64D5B", "OpenAI OpCo, LLC"));
  EXPECT_THAT(related_names_for_slug("claude-code"), ElementsAre("Anthropic, PBC"));
  EXPECT_THAT(related_names_for_slug("gemini-cli"), IsEmpty());
  EXPECT_THAT(related_names_for_slug("claude"), ElementsAre("Anthropic, PBC", "0ED83B57-1FA9-465C-98F8-41F190D0DF7F"));
}

TEST(Lookups, TypedAndGenericReadingsAreIndependent) {
  auto text = doc_text(Json::array({
      {{"slug", "cursor"}, {"display_name", "C"}, {"vendor", "V"}, {"ai_capability", "sometimes"},
       {"bundle_ids", {"b"}}, {"domains", {"Example.COM"}}, {"browser_extensions", {{{"browser", "chrome"}, {"id", "e"}}}}},
  }));
  EXPECT_TRUE(build_slug_map(text).empty());
  EXPECT_THAT(collect_for_slug(text, "cursor"), IsEmpty());
  EXPECT_EQ(apps_from_text(text).size(), 1u);
  EXPECT_THAT(ai_domains_from_text(text), ElementsAre("example.com"));
  EXPECT_EQ(read_catalog_apps(text).size(), 1u);

  for (const char* broken : {"{", R"({"apps":{}})", R"({"other":[]})"}) {
    EXPECT_TRUE(build_slug_map(broken).empty()) << broken;
    EXPECT_TRUE(apps_from_text(broken).empty()) << broken;
    EXPECT_TRUE(ai_domains_from_text(broken).empty()) << broken;
    EXPECT_TRUE(read_catalog_apps(broken).empty()) << broken;
  }
}

TEST(AiDomains, LoweredAsciiOnlyAndDeduplicated) {
  auto set = ai_domains_from_text(doc_text(Json::array({
      {{"domains", {"Chat.Example.com", " spaced ", "ÄI.example"}}},
      {{"domains", {"chat.example.com", 4}}},
  })));
  EXPECT_THAT(set, ElementsAre(" spaced ", "chat.example.com", "Äi.example"));
  const DomainSet& embedded = init_ai_domains();
  EXPECT_TRUE(embedded.contains("claude.ai"));
  EXPECT_TRUE(embedded.contains("chatgpt.com"));
  for (const auto& d : embedded)
    for (char c : d) EXPECT_FALSE(c >= 'A' && c <= 'Z') << d;
}

TEST(Extensions, BrowserCompatibility) {
  ExtensionSet set = {{"chrome", "c1"}, {"edge", "e1"}, {"firefox", "f1"}, {"safari", "s1"}, {"Chrome", "k1"}};
  struct Case {
    const char* id;
    const char* browser;
    bool expected;
  };
  const Case cases[] = {
      {"c1", "chrome", true},  {"c1", "edge", true},   {"c1", "brave", true}, {"c1", "arc", true},
      {"c1", "chromium", true}, {"e1", "chromium", false}, {"f1", "chromium", false},
      {"c1", "firefox", false}, {"c1", "Chrome", false}, {"e1", "edge", true}, {"e1", "chrome", false},
      {"f1", "firefox", true}, {"f1", "chrome", false}, {"s1", "safari", false}, {"k1", "chrome", false},
      {"zz", "chrome", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_catalogued_extension(set, c.id, c.browser), c.expected) << c.id << " in " << c.browser;
  EXPECT_TRUE(is_catalogued_extension("fcoeoabgfenejglbffodgkkbkcdhcgfn", "edge"));
  EXPECT_FALSE(is_catalogued_extension("fcoeoabgfenejglbffodgkkbkcdhcgfn", "firefox"));
}

TEST(ContainsTrimmed, Cases) {
  const std::vector<std::string> list = {"Anthropic, PBC", " Other "};
  EXPECT_TRUE(contains_trimmed(" Anthropic, PBC ", list));
  EXPECT_TRUE(contains_trimmed("Other", list));
  EXPECT_TRUE(contains_trimmed("\u3000Other\n", list));
  EXPECT_FALSE(contains_trimmed("anthropic, pbc", list));
  EXPECT_FALSE(contains_trimmed(" \t ", {"", " "}));
  EXPECT_FALSE(contains_trimmed("x", {}));
}

TEST(Lookups, ConcurrentFirstUse) {
  const SlugMap* maps[4] = {};
  const DomainSet* domains[4] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      maps[i] = &init_slug_map();
      domains[i] = &init_ai_domains();
    });
  for (auto& t : threads) t.join();
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(maps[i], maps[0]);
    EXPECT_EQ(domains[i], domains[0]);
  }
}

}  // namespace
}  // namespace catalog
