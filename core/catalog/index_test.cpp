#include "core/catalog/index.h"
#include "core/catalog/lookups.h"
#include "core/catalog/match.h"

#include <set>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"

namespace catalog {
namespace {

using base::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string doc_text(Json apps, Json extra = Json::object()) {
  Json doc = extra;
  doc["apps"] = std::move(apps);
  return base::dump_compact(doc);
}

Json app(std::string name, Json more = Json::object()) {
  Json a = more;
  a["display_name"] = name;
  a["vendor"] = "V";
  return a;
}

TEST(ParseDoc, DefaultsAndOptionalTexts) {
  auto doc = parse_doc(doc_text(Json::array({app("A", {{"slug", nullptr}}), app("B", {{"slug", "b"}, {"logo_slug", "l"}})})));
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_TRUE(doc->vendor_team_ids.empty());
  EXPECT_TRUE(doc->windows_vendor_publishers.empty());
  ASSERT_EQ(doc->apps.size(), 2u);
  EXPECT_FALSE(doc->apps[0].slug);  // null means no slug
  EXPECT_EQ(doc->apps[0].ai_capability, AiCapability::active);
  EXPECT_FALSE(doc->apps[0].logo_slug);
  EXPECT_EQ(doc->apps[1].slug, "b");
  EXPECT_EQ(doc->apps[1].logo_slug, "l");
}

TEST(ParseDoc, UnknownKeysAreSkippedWhateverTheirValue) {
  auto doc = parse_doc(doc_text(Json::array({app("A", {{"domains", {1, nullptr, {{"x", 1}}}}, {"risk_level", 3}})}),
                                {{"version", "3.17"}, {"changelog", Json::array()}}));
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->apps.size(), 1u);
}

TEST(ParseDoc, Refusals) {
  struct Case {
    std::string text;
    std::string message_part;
  };
  const Case cases[] = {
      {R"({"vendor_team_ids":[]})", "missing field `apps`"},
      {R"({"apps":[{"vendor":"V"}]})", "missing field `display_name`"},
      {R"({"apps":[{"display_name":"A"}]})", "missing field `vendor`"},
      {R"({"apps":[{"display_name":"A","vendor":"V","ai_capability":"passive"}]})", "unknown variant `passive`"},
      {R"({"apps":[{"display_name":"A","vendor":"V","ai_capability":null}]})", "ai_capability"},
      {R"({"apps":[{"display_name":"A","vendor":"V","bundle_ids":"x"}]})", "bundle_ids"},
      {R"({"apps":[{"display_name":"A","vendor":"V","cli_binaries":[1]}]})", "cli_binaries"},
      {R"({"apps":[{"display_name":1,"vendor":"V"}]})", "display_name"},
      {R"({"apps":[{"display_name":"A","display_name":"B","vendor":"V"}]})", "duplicate"},
      {R"({"apps":[]} x)", ""},
      {R"({"apps":{}})", "apps"},
      {R"([])", ""},
  };
  for (const Case& c : cases) {
    auto doc = parse_doc(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_THAT(doc.error().message, HasSubstr(c.message_part)) << c.text;
  }
  EXPECT_TRUE(parse_doc("{\"apps\":[]} \t\r\n"));
}

TEST(ParseDoc, NestingDepthIsBounded) {
  auto nested = [](int depth) {
    std::string inner;
    for (int i = 0; i < depth; ++i) inner += "[";
    for (int i = 0; i < depth; ++i) inner += "]";
    return R"({"apps":[],"x":)" + inner + "}";
  };
  EXPECT_TRUE(parse_doc(nested(127)));
  EXPECT_FALSE(parse_doc(nested(128)));
}

TEST(BuildIndex, BundleRuleFailsTheWholeBuild) {
  auto text = doc_text(Json::array({app("Good", {{"bundle_ids", {"g"}}, {"team_ids", {"T"}}}),
                                    app("Lonely App", {{"bundle_ids", {"x"}}})}));
  auto ix = build_index(text);
  ASSERT_FALSE(ix);
  EXPECT_EQ(ix.error().message, "Lonely App: bundle_ids without team_ids");
  EXPECT_TRUE(build_index_or_empty(text).empty());
  EXPECT_TRUE(build_index_or_empty("not json").empty());
}

TEST(BuildIndex, WindowsRuleAndBothRulesBroken) {
  auto ix = build_index(doc_text(Json::array({app("W", {{"windows_product_names", {"W"}}})})));
  ASSERT_FALSE(ix);
  EXPECT_EQ(ix.error().message, "W: windows_package_family_names / windows_product_names without windows_publishers");

  ix = build_index(doc_text(Json::array({app("W", {{"windows_package_family_names", {"W_x"}}})})));
  ASSERT_FALSE(ix);
  EXPECT_THAT(ix.error().message, HasSubstr("without windows_publishers"));

  ix = build_index(doc_text(Json::array({app("Both", {{"bundle_ids", {"b"}}, {"windows_product_names", {"W"}}})})));
  ASSERT_FALSE(ix);
  EXPECT_EQ(ix.error().message, "Both: bundle_ids without team_ids");
}

TEST(BuildIndex, RowsListsAndOrder) {
  auto text = doc_text(
      Json::array({
          app("One", {{"slug", "one"},
                      {"logo_slug", "l1"},
                      {"ai_capability", "capable"},
                      {"bundle_ids", {"b1", "b2"}},
                      {"team_ids", {"T1", "T2"}},
                      {"windows_publishers", {"P1", "P2"}},
                      {"windows_package_family_names", {"F1"}},
                      {"windows_product_names", {"N1"}},
                      {"cli_binaries", {"one", "uno"}}}),
          app("NoSlug", {{"cli_binaries", {"ns"}}, {"windows_publishers", {"P3"}}, {"windows_product_names", {"N1"}}}),
          app("Cli", {{"slug", "cli"}, {"cli_binaries", {"cli", "one"}}}),
          app("Again", {{"windows_publishers", {"P1"}}, {"windows_package_family_names", {"F1", "F2"}}}),
      }),
      {{"vendor_team_ids", {"T1", "T1", "P2"}}, {"windows_vendor_publishers", {"P1", "P2", "P1", "T1"}}});
  auto ix = build_index(text);
  ASSERT_TRUE(ix) << ix.error().message;

  std::vector<std::pair<std::string, std::string>> keys;
  for (const auto& r : ix->rows) keys.emplace_back(r.key, r.signer);
  EXPECT_THAT(keys, ElementsAre(std::pair<std::string, std::string>{"b1", "T1"}, std::pair<std::string, std::string>{"b1", "T2"},
                                std::pair<std::string, std::string>{"b2", "T1"}, std::pair<std::string, std::string>{"b2", "T2"},
                                std::pair<std::string, std::string>{"F1", "P1"}, std::pair<std::string, std::string>{"F1", "P2"},
                                std::pair<std::string, std::string>{"N1", "P1"}, std::pair<std::string, std::string>{"N1", "P2"},
                                std::pair<std::string, std::string>{"N1", "P3"}, std::pair<std::string, std::string>{"F1", "P1"},
                                std::pair<std::string, std::string>{"F2", "P1"}));
  const CatalogRow& first = ix->rows.front();
  EXPECT_EQ(first.vendor, "V");
  EXPECT_EQ(first.display_name, "One");
  EXPECT_EQ(first.logo_slug, "l1");
  EXPECT_TRUE(first.capable());
  EXPECT_FALSE(ix->rows[8].capable());

  // Duplicates inside vendor_team_ids stay; publishers already listed are not appended.
  EXPECT_THAT(ix->vendor_signers, ElementsAre("T1", "T1", "P2", "P1"));
  EXPECT_THAT(ix->package_families, ElementsAre("F1", "F2"));
  // The entry without a slug gives rows but no CLI app.
  ASSERT_EQ(ix->cli_apps.size(), 2u);
  EXPECT_EQ(ix->cli_apps[0], (CatalogCliApp{"one", "One", "V", {"one", "uno"}, "l1"}));
  EXPECT_EQ(ix->cli_apps[1].slug, "cli");
  // Only binaries of apps with product names; "cli" has none.
  EXPECT_THAT(ix->windows_cli_binaries, ElementsAre("one", "uno", "ns"));
}

TEST(EmbeddedIndex, Figures) {
  auto built = build_index(embedded_text());
  ASSERT_TRUE(built) << built.error().message;
  const CatalogIndex& ix = *built;
  EXPECT_EQ(ix.rows.size(), 31u);
  EXPECT_EQ(ix.vendor_signers.size(), 9u);
  EXPECT_EQ(ix.package_families.size(), 6u);
  EXPECT_EQ(ix.cli_apps.size(), 5u);
  EXPECT_THAT(ix.windows_cli_binaries, ElementsAre("claude"));
  EXPECT_THAT(ix.vendor_signers,
              ElementsAre("2DC432GLL2", "Q6L2SF6YDW", "DCNK4UB866", "7S8W4W365S", "C9VQZ78H85", "Anthropic, PBC",
                          "50BDFD77-8903-4850-9FFE-6E8522F64D5B", "8FB64E05-C798-4941-B93C-0027DCE83E56",
                          "0ED83B57-1FA9-465C-98F8-41F190D0DF7F"));
  EXPECT_THAT(ix.package_families,
              ElementsAre("OpenAI.ChatGPT-Desktop_2p2nqsd0c76g0", "Claude_pzs8sxrjxfjjc", "AnthropicPBC.Claude_fnn82j28hfe8t",
                          "Microsoft.Copilot_8wekyb3d8bbwe", "PerplexityAI.PerplexityApp_3jh4kjrg4dzr2",
                          "OpenAI.Codex_2p2nqsd0c76g0"));
  std::vector<std::string> cli_slugs;
  for (const auto& c : ix.cli_apps) cli_slugs.push_back(c.slug);
  EXPECT_THAT(cli_slugs, ElementsAre("claude-code", "codex-cli", "gemini-cli", "copilot-cli", "cursor-cli"));
  EXPECT_THAT(ix.cli_apps[4].cli_binaries, ElementsAre("grok", "agent", "gork", "agent-host", "cursor-agent"));
  EXPECT_EQ(load_embedded_index(), ix);
  EXPECT_EQ(init_index(), ix);
}

TEST(EmbeddedDocument, Content) {
  auto doc = parse_doc(embedded_text());
  ASSERT_TRUE(doc) << doc.error().message;
  const std::vector<std::string> slugs = {
      "chatgpt",      "claude",      "gemini",     "microsoft-copilot", "copilot",     "perplexity",   "mistral-le-chat",
      "cursor",       "deepseek",    "grok",       "grok-bot",          "character-ai", "midjourney",  "notion-ai",
      "huggingchat",  "elevenlabs",  "devin",      "kling-ai",          "manus",       "phind",        "pi",
      "poe",          "qwen-chat",   "replit-agent", "suno",            "v0",          "claude-code",  "codex-cli",
      "codex-desktop", "gemini-cli", "copilot-cli", "cursor-cli",       "granola",     "langdock",     "lovable",
      "fireflies",    "wispr-flow"};
  ASSERT_EQ(doc->apps.size(), 37u);
  for (std::size_t i = 0; i < slugs.size(); ++i) {
    const ContractApp& a = doc->apps[i];
    ASSERT_TRUE(a.slug) << i;
    EXPECT_EQ(*a.slug, slugs[i]);
    EXPECT_FALSE(a.display_name.empty()) << slugs[i];
    EXPECT_FALSE(a.vendor.empty()) << slugs[i];
    EXPECT_EQ(a.ai_capability == AiCapability::capable, slugs[i] == "notion-ai") << slugs[i];
    EXPECT_EQ(!a.logo_slug, slugs[i] == "fireflies" || slugs[i] == "wispr-flow") << slugs[i];
  }
  auto generic = base::parse_strict(embedded_text());
  ASSERT_TRUE(generic);
  EXPECT_EQ((*generic)["version"], "3.17");
  for (const Json& a : (*generic)["apps"]) {
    ASSERT_TRUE(a.contains("domains") && a["domains"].is_array()) << a["slug"];
    EXPECT_FALSE(a["domains"].empty()) << a["slug"];
    ASSERT_TRUE(a.contains("browser_extensions") && a["browser_extensions"].is_array()) << a["slug"];
    for (const Json& e : a["browser_extensions"]) {
      static const std::set<std::string> stores = {"chrome", "edge", "firefox"};
      EXPECT_TRUE(stores.contains(e.value("browser", ""))) << a["slug"];
      EXPECT_FALSE(e.value("id", "").empty()) << a["slug"];
    }
  }
  const ContractApp& cursor = doc->apps[7];
  EXPECT_EQ(cursor.display_name, "Grok Build");
  EXPECT_EQ(cursor.vendor, "Anysphere");
  EXPECT_THAT(cursor.windows_publishers, ElementsAre("Anysphere, Inc."));
  // The apps with a Linux desktop build name its executables.
  for (const ContractApp& a : doc->apps)
    EXPECT_EQ(a.linux_executables.empty(), a.slug != "cursor") << *a.slug;
  EXPECT_THAT(cursor.linux_executables, ElementsAre("cursor"));
}

TEST(EmbeddedIndex, LinuxExecutablesAreRowsWithoutPublisher) {
  const CatalogIndex ix = load_embedded_index();
  std::vector<CatalogRow> linux_rows;
  for (const CatalogRow& r : ix.rows)
    if (r.signer.empty()) linux_rows.push_back(r);
  ASSERT_EQ(linux_rows.size(), 1u);
  EXPECT_EQ(linux_rows[0].key, "cursor");
  EXPECT_EQ(linux_rows[0].display_name, "Grok Build");
  EXPECT_FALSE(linux_rows[0].capable());
  EXPECT_TRUE(std::holds_alternative<Catalogued>(find_app_by_name_and_publisher(ix, "cursor", std::nullopt)));
  EXPECT_EQ(slug_for_name("cursor"), "cursor");
}

TEST(InitIndex, ConcurrentFirstUsersShareOneBuild) {
  const CatalogIndex* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = &init_index(); });
  for (auto& t : threads) t.join();
  for (auto* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(seen[0]->rows.size(), 31u);
}

}  // namespace
}  // namespace catalog
