#include "core/catalog/match.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"

namespace catalog {
namespace {

using ::testing::ElementsAre;

const CatalogIndex& embedded() {
  static const CatalogIndex ix = [] {
    auto built = build_index(embedded_text());
    EXPECT_TRUE(built);
    return built ? *built : CatalogIndex{};
  }();
  return ix;
}

TEST(FindApp, Kinds) {
  const CatalogIndex& ix = embedded();
  auto m = find_app_by_name_and_publisher(ix, "Claude", "Anthropic, PBC");
  ASSERT_TRUE(std::holds_alternative<Catalogued>(m));
  const CatalogRow& row = std::get<Catalogued>(m).row;
  EXPECT_EQ(row.key, "Claude");
  EXPECT_EQ(row.signer, "Anthropic, PBC");
  EXPECT_EQ(row.display_name, "Claude");
  EXPECT_EQ(row.vendor, "Anthropic");

  struct Case {
    const char* name;
    std::optional<std::string_view> signer;
    CatalogMatch expected;
  };
  const Case cases[] = {
      {"Claude", "Google LLC", Suspected{true}},          // key catalogued under another publisher
      {"Claude", std::nullopt, Suspected{true}},          // no signer given
      {"Gemini", "Q6L2SF6YDW", Suspected{true}},          // no vendor test for a catalogued key
      {"claude", "Anthropic, PBC", Suspected{false}},     // case differs: unknown name, vendor signer
      {"Unknown.app", "Q6L2SF6YDW", Suspected{false}},
      {"Unknown.app", "Nobody", NotCatalogued{}},
      {"Unknown.app", std::nullopt, NotCatalogued{}},
      {"Claude", "anthropic, pbc", Suspected{true}},
      {" Claude", "Anthropic, PBC", Suspected{false}},    // no trimming
  };
  for (const Case& c : cases) EXPECT_EQ(find_app_by_name_and_publisher(ix, c.name, c.signer), c.expected) << c.name;

  EXPECT_EQ(find_app_by_name_and_publisher(CatalogIndex{}, "Claude", "Anthropic, PBC"), CatalogMatch{NotCatalogued{}});
  EXPECT_TRUE(is_match(Suspected{false}));
  EXPECT_FALSE(is_match(NotCatalogued{}));
}

// A Linux executable's row has no publisher: it is the exact row of a process without one,
// and a process that does carry a publisher is only a partial match of it.
TEST(FindApp, RowsWithoutPublisher) {
  auto ix = build_index(R"({"apps":[
    {"display_name":"Editor","vendor":"V","windows_publishers":["P"],"windows_product_names":["Editor"],
     "linux_executables":["editor"]}]})");
  ASSERT_TRUE(ix);
  struct Case {
    const char* name;
    std::optional<std::string_view> signer;
    CatalogMatch expected;
  };
  const Case cases[] = {
      {"Editor", "P", Catalogued{ix->rows[0]}},
      {"editor", std::nullopt, Catalogued{ix->rows[1]}},
      {"editor", "P", Suspected{true}},
      {"editor", "", Suspected{true}},  // an empty publisher is still a publisher
      {"Editor", std::nullopt, Suspected{true}},
      {"editor2", std::nullopt, NotCatalogued{}},
  };
  for (const Case& c : cases) EXPECT_EQ(find_app_by_name_and_publisher(*ix, c.name, c.signer), c.expected) << c.name;
  EXPECT_EQ(ix->rows[1].signer, "");
  EXPECT_EQ(ix->rows[1].display_name, "Editor");
}

TEST(FindApp, FirstRowOfAKeyListedTwiceWins) {
  auto ix = build_index(R"({"apps":[
    {"display_name":"First","vendor":"V","windows_publishers":["P"],"windows_product_names":["Same"]},
    {"display_name":"Second","vendor":"V","windows_publishers":["P"],"windows_product_names":["Same"]}]})");
  ASSERT_TRUE(ix);
  auto m = find_app_by_name_and_publisher(*ix, "Same", "P");
  ASSERT_TRUE(std::holds_alternative<Catalogued>(m));
  EXPECT_EQ(std::get<Catalogued>(m).row.display_name, "First");
}

TEST(PublisherFromSubject, Cases) {
  struct Case {
    const char* subject;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"(CN="Anthropic, PBC", O="Anthropic, PBC", L=San Francisco, S=California, C=US)", "Anthropic, PBC"},
      {"CN=Microsoft Corporation, O=Microsoft Corporation, L=Redmond", "Microsoft Corporation"},
      {"  cn = Spaced Name  , O=x", "Spaced Name"},
      {"OID.2.5.4.3=By Oid", "By Oid"},
      {"oid.2.5.4.3=By Oid", "By Oid"},
      {"2.5.4.3=By Number", "By Number"},
      {"CN=Same, O=x, CN= Same ", "Same"},
      {R"(CN="say ""hi""")", R"(say "hi")"},
      {"CN=\"quoted\" \t ,O=x", "quoted"},
      {"CN=a+O=b", "a"},
      {"CN=a;O=b", "a"},
      {"O=b\r\nCN=a", "a"},
      {"CN=trailing,", "trailing"},
      {"C=US, O=\"a=b\", CN=x=y", "x=y"},
      {"CN=One, CN=Two", std::nullopt},       // two different common names
      {"CN=  , O=x", std::nullopt},           // empty common name
      {"CN=", std::nullopt},
      {"CN=\"unterminated, O=x", std::nullopt},
      {"CN=\"a\" junk, O=x", std::nullopt},   // text after the closing quote
      {"O=Only Org", std::nullopt},
      {"", std::nullopt},
      {"CN", std::nullopt},                   // no "="
      {"O=x, CN", std::nullopt},
      {"O, CN=x", std::nullopt},              // a separator before "="
      {"=x, CN=y", std::nullopt},             // empty type
      {"CNX=x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(publisher_from_subject(c.subject), c.expected) << c.subject;
}

TEST(Paths, SplitComponents) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_path_components(R"(\\?\C:\a)"), (V{"C:", "a"}));
  EXPECT_EQ(split_path_components(R"(a\\b/)"), (V{"a", "", "b", ""}));
  EXPECT_EQ(split_path_components(R"(\\?\)"), (V{""}));
  EXPECT_EQ(split_path_components(R"(\\?)"), (V{"", "", "?"}));
  EXPECT_EQ(split_path_components("a/../b"), std::nullopt);
  EXPECT_EQ(split_path_components(R"(.\a)"), std::nullopt);
}

TEST(Paths, IsBelow) {
  struct Case {
    const char* path;
    const char* root;
    bool expected;
  };
  const Case cases[] = {
      {R"(\\?\C:\PROGRAM FILES\WindowsApps\Pkg\app.exe)", R"(c:\program files\windowsapps\pkg\)", true},
      {"C:/a/b", R"(C:\a)", true},
      {R"(C:\a\b)", R"(C:\a\b)", false},     // never below itself
      {R"(C:\a\b)", R"(C:\a\b\)", false},
      {R"(C:\a\b\)", R"(C:\a)", false},      // the path's last component is empty
      {R"(C:\a\.\b)", R"(C:\a)", false},
      {R"(C:\a\b)", R"(C:\a\..\a)", false},
      {R"(C:\ab\c)", R"(C:\a)", false},
      {R"(C:\Äb\c)", R"(C:\äb)", false},     // only ASCII letters ignore case
      {R"(C:\a\b)", "", false},
      {R"(C:\a\b)", R"(\)", false},          // only empty components
      {R"(C:\a\b)", R"(\\)", false},
      {R"(\\server\share\x)", R"(\\server\share)", true},
  };
  for (const Case& c : cases) EXPECT_EQ(path_is_below(c.path, c.root), c.expected) << c.path << " below " << c.root;
}

TEST(PackageFamilyName, Shape) {
  EXPECT_TRUE(has_package_family_shape("Claude_pzs8sxrjxfjjc"));
  EXPECT_TRUE(has_package_family_shape("Microsoft.Copilot_8wekyb3d8bbwe"));
  EXPECT_TRUE(has_package_family_shape("OpenAI.ChatGPT-Desktop_2p2nqsd0c76g0"));
  EXPECT_FALSE(has_package_family_shape("_pzs8sxrjxfjjc"));
  EXPECT_FALSE(has_package_family_shape("Cla ude_pzs8sxrjxfjjc"));
  EXPECT_FALSE(has_package_family_shape("a_b_pzs8sxrjxfjjc"));
  EXPECT_FALSE(has_package_family_shape("Claude_pzs8sxrjxfjj"));
  EXPECT_FALSE(has_package_family_shape("Claude_pzs8sxrjxfjji"));  // i is no publisher id letter
  EXPECT_FALSE(has_package_family_shape("Claude_PZS8SXRJXFJJC"));
  EXPECT_FALSE(has_package_family_shape("Claude"));
}

TEST(PackageFamilyName, Identity) {
  EXPECT_EQ(match_package_family_name(" Claude ", "x", "KEY", " Pub "), (AppIdentity{"Claude", "Pub"}));
  EXPECT_EQ(match_package_family_name("  ", " Product ", "key", std::nullopt), (AppIdentity{"Product", std::nullopt}));
  EXPECT_EQ(match_package_family_name(std::nullopt, " Claude_pzs8sxrjxfjjc ", " Claude.EXE ", "\t"),
            (AppIdentity{"claude.exe", std::nullopt}));
  EXPECT_EQ(match_package_family_name(std::nullopt, std::nullopt, "ÄPP.exe", std::nullopt),
            (AppIdentity{"äpp.exe", std::nullopt}));
  EXPECT_EQ(match_package_family_name("AnthropicPBC.Claude_fnn82j28hfe8t", std::nullopt,
                                      "AnthropicPBC.Claude_fnn82j28hfe8t", "Anthropic, PBC"),
            (AppIdentity{"AnthropicPBC.Claude_fnn82j28hfe8t", "Anthropic, PBC"}));
}

TEST(PublisherId, KnownPackages) {
  EXPECT_EQ(publisher_id("0ED83B57-1FA9-465C-98F8-41F190D0DF7F"), "fnn82j28hfe8t");
  EXPECT_EQ(publisher_id("50BDFD77-8903-4850-9FFE-6E8522F64D5B"), "2p2nqsd0c76g0");
  EXPECT_EQ(publisher_id("8FB64E05-C798-4941-B93C-0027DCE83E56"), "3jh4kjrg4dzr2");
  EXPECT_EQ(publisher_id("Anthropic, PBC").size(), 13u);
  EXPECT_NE(publisher_id("Anthropic, PBC"), "pzs8sxrjxfjjc");
}

TEST(PackageFamilyInPath, Cases) {
  const std::vector<std::string> families = {"OpenAI.Codex_2p2nqsd0c76g0", "NoPublisherId"};
  struct Case {
    const char* path;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"(C:\Program Files\WindowsApps\OpenAI.Codex_26.1.0.0_x64__2p2nqsd0c76g0\app\Codex.exe)", "OpenAI.Codex_2p2nqsd0c76g0"},
      {R"(C:\Program Files\WindowsApps\openai.codex_9.9.9.9_arm64__2P2NQSD0C76G0\Codex.exe)", "OpenAI.Codex_2p2nqsd0c76g0"},
      {"C:/Users/a/AppData/Local/Packages/openai.codex_2p2nqsd0c76g0/LocalState/x", "OpenAI.Codex_2p2nqsd0c76g0"},
      {R"(C:\Apps\NOPUBLISHERID\x.exe)", "NoPublisherId"},
      {R"(C:\x\OpenAI.Codex_2p2nqsd0c76g0)", std::nullopt},  // the last component is not a folder
      {"OpenAI.Codex_2p2nqsd0c76g0", std::nullopt},
      {R"(C:\WindowsApps\OpenAI.Codex_1_x64__extra_2p2nqsd0c76g0\a.exe)", std::nullopt},  // six parts
      {R"(C:\WindowsApps\Other.App_1_x64__2p2nqsd0c76g0\a.exe)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(package_family_in_path(c.path, families), c.expected) << c.path;
}

TEST(PackageFamilyForPath, NeedsTheCataloguedPublisher) {
  const CatalogIndex& ix = embedded();
  const char* path = R"(C:\Program Files\WindowsApps\OpenAI.Codex_26.1.0.0_x64__2p2nqsd0c76g0\app\Codex.exe)";
  EXPECT_EQ(package_family_for_path(ix, path, "OpenAI OpCo, LLC"), "OpenAI.Codex_2p2nqsd0c76g0");
  EXPECT_EQ(package_family_for_path(ix, path, " OpenAI OpCo, LLC "), "OpenAI.Codex_2p2nqsd0c76g0");
  EXPECT_EQ(package_family_for_path(ix, path, "Google LLC"), std::nullopt);
  EXPECT_EQ(package_family_for_path(ix, path, "  "), std::nullopt);
  EXPECT_EQ(package_family_for_path(ix, path, std::nullopt), std::nullopt);
  EXPECT_EQ(package_family_for_path(ix, R"(C:\Tools\Codex.exe)", "OpenAI OpCo, LLC"), std::nullopt);
}

TEST(PublisherForPackage, Embedded) {
  const CatalogIndex& ix = embedded();
  using package_origin::store;
  EXPECT_EQ(publisher_for_package(ix, "AnthropicPBC.Claude_fnn82j28hfe8t", store, std::nullopt),
            "0ED83B57-1FA9-465C-98F8-41F190D0DF7F");
  EXPECT_EQ(publisher_for_package(ix, "OpenAI.Codex_2p2nqsd0c76g0", store, std::nullopt),
            "50BDFD77-8903-4850-9FFE-6E8522F64D5B");
  EXPECT_EQ(publisher_for_package(ix, "Claude_pzs8sxrjxfjjc", store, std::nullopt), "Anthropic, PBC");
  EXPECT_EQ(publisher_for_package(ix, "Claude_pzs8sxrjxfjjc", package_origin::inbox, "  "), "Anthropic, PBC");
  EXPECT_EQ(publisher_for_package(ix, "Claude_pzs8sxrjxfjjc", package_origin::line_of_business, std::nullopt),
            "Anthropic, PBC");
  EXPECT_EQ(publisher_for_package(ix, "Claude_pzs8sxrjxfjjc", package_origin::developer_signed, std::nullopt),
            std::nullopt);
  EXPECT_EQ(publisher_for_package(ix, "Claude_pzs8sxrjxfjjc", package_origin::developer_signed, "Anthropic, PBC"),
            std::nullopt);
  EXPECT_EQ(publisher_for_package(ix, "Claude_pzs8sxrjxfjjc", package_origin::unknown, std::nullopt), std::nullopt);
  EXPECT_EQ(publisher_for_package(ix, "Unlisted_pzs8sxrjxfjjc", store, " Given Publisher "), "Given Publisher");
  EXPECT_EQ(publisher_for_package(ix, "Unlisted_pzs8sxrjxfjjc", store, std::nullopt), std::nullopt);
  EXPECT_EQ(publisher_for_package(ix, "claude_pzs8sxrjxfjjc", store, std::nullopt), std::nullopt);  // exact family
}

TEST(PublisherForPackage, AmbiguousSignersGiveNone) {
  auto ix = build_index(R"({"apps":[
    {"display_name":"Two","vendor":"V","windows_publishers":["P1","P2"],
     "windows_package_family_names":["Fam_aaaaaaaaaaaaa"]}]})");
  ASSERT_TRUE(ix);
  EXPECT_EQ(publisher_for_package(*ix, "Fam_aaaaaaaaaaaaa", package_origin::store, std::nullopt), std::nullopt);
  EXPECT_EQ(publisher_for_package(*ix, "Fam_aaaaaaaaaaaaa", package_origin::store, "P9"), "P9");
}

TEST(PublisherForPackage, ProofNeedsTheSameApp) {
  // "B" signs another family by its publisher id, but for an app of another display name:
  // no proof, so both signers stay candidates and the answer is none.
  const std::string id = publisher_id("B");
  auto text = R"({"apps":[
    {"display_name":"One","vendor":"V","windows_publishers":["A","B"],"windows_package_family_names":["First_zzzzzzzzzzzzz"]},
    {"display_name":"Other","vendor":"V","windows_publishers":["B"],"windows_package_family_names":["Second_)" + id + R"("]}]})";
  auto ix = build_index(text);
  ASSERT_TRUE(ix) << ix.error().message;
  EXPECT_EQ(publisher_for_package(*ix, "Second_" + id, package_origin::store, std::nullopt), "B");
  EXPECT_EQ(publisher_for_package(*ix, "First_zzzzzzzzzzzzz", package_origin::store, std::nullopt), std::nullopt);
}

TEST(MatchInstalledApp, PublisherOrImageInsideThePackage) {
  const CatalogIndex& ix = embedded();
  const std::string family = "AnthropicPBC.Claude_fnn82j28hfe8t";
  const std::string root = R"(C:\Program Files\WindowsApps\AnthropicPBC.Claude_1.0.0.0_x64__fnn82j28hfe8t)";
  const std::string inside = R"(\\?\c:\program files\windowsapps\AnthropicPBC.Claude_1.0.0.0_x64__fnn82j28hfe8t\app\claude.exe)";
  const std::string outside = R"(C:\Users\a\Downloads\claude.exe)";
  using package_origin::store;
  EXPECT_EQ(match_installed_app(ix, family, store, " Signer ", outside, std::nullopt), "Signer");
  EXPECT_EQ(match_installed_app(ix, family, store, std::nullopt, inside, root), "0ED83B57-1FA9-465C-98F8-41F190D0DF7F");
  EXPECT_EQ(match_installed_app(ix, family, store, " ", inside, root + "\\"), "0ED83B57-1FA9-465C-98F8-41F190D0DF7F");
  EXPECT_EQ(match_installed_app(ix, family, store, std::nullopt, outside, root), std::nullopt);
  EXPECT_EQ(match_installed_app(ix, family, store, std::nullopt, inside, std::nullopt), std::nullopt);
  EXPECT_EQ(match_installed_app(ix, family, package_origin::developer_signed, "Signer", inside, root), std::nullopt);
}

TEST(RunningProcesses, FirstSweepReportsEveryProcessOfTheSession) {
  const std::vector<SessionProcess> snap = {
      {"Zeta.exe", 30, 1, 4, true},
      {"Other.exe", 5, 2, 4, true},   // another session
      {"Alpha.exe", 10, 1, 4, false},
      {"Dup.exe", 10, 1, 4, true},    // same pid again: the first counts
      {"Unknown.exe", 7, kUnknownSession, 0, false},
  };
  auto [table, changes] = match_running_processes_default(snap, 1);
  EXPECT_THAT(changes, ElementsAre(ProcessPresenceChange{"Alpha.exe", PresenceKind::started_without_window, 10},
                                   ProcessPresenceChange{"Zeta.exe", PresenceKind::started_with_window, 30}));
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table.at(10), (PresenceEntry{"alpha.exe", "Alpha.exe", PresenceKind::started_without_window}));
}

TEST(RunningProcesses, LaterSweeps) {
  ProcessPresenceTable table;
  match_running_processes(table, std::vector<SessionProcess>{{"Claude.exe", 10, 1, 0, true},
                                                             {"Tool.exe", 20, 1, 0, false},
                                                             {"Gone.exe", 30, 1, 0, true},
                                                             {"Quiet.exe", 40, 1, 0, false}},
                          1);
  // 10 changes only its letter case (and now has no window); 20 is reused by another image;
  // 30 and 40 end; 50 is new.
  auto changes = match_running_processes(table, std::vector<SessionProcess>{{"CLAUDE.EXE", 10, 1, 0, false},
                                                                            {"Other.exe", 20, 1, 0, true},
                                                                            {"New.exe", 50, 1, 0, false}},
                                         1);
  EXPECT_THAT(changes, ElementsAre(ProcessPresenceChange{"Tool.exe", PresenceKind::stopped_without_window, 20},
                                   ProcessPresenceChange{"Gone.exe", PresenceKind::stopped_with_window, 30},
                                   ProcessPresenceChange{"Quiet.exe", PresenceKind::stopped_without_window, 40},
                                   ProcessPresenceChange{"Other.exe", PresenceKind::started_with_window, 20},
                                   ProcessPresenceChange{"New.exe", PresenceKind::started_without_window, 50}));
  // The unchanged process keeps its first entry, image name and start kind included.
  EXPECT_EQ(table.at(10), (PresenceEntry{"claude.exe", "Claude.exe", PresenceKind::started_with_window}));
  EXPECT_EQ(table.at(20).image_name, "Other.exe");
  EXPECT_EQ(table.size(), 3u);

  // Records in any order, a pid twice and one of another session: the same as in pid order.
  changes = match_running_processes(table, std::vector<SessionProcess>{{"New.exe", 50, 1, 0, false},
                                                                       {"Late.exe", 60, 1, 0, true},
                                                                       {"Claude.exe", 10, 1, 0, false},
                                                                       {"Shadow.exe", 20, 2, 0, false},
                                                                       {"Other.exe", 20, 1, 0, true},
                                                                       {"Again.exe", 50, 1, 0, false}},
                                    1);
  EXPECT_THAT(changes, ElementsAre(ProcessPresenceChange{"Late.exe", PresenceKind::started_with_window, 60}));
  EXPECT_EQ(table.at(50).image_name, "New.exe");
  EXPECT_EQ(table.size(), 4u);

  // Full Unicode lower-casing decides sameness.
  table = {{1, PresenceEntry{"ärger.exe", "ärger.exe", PresenceKind::started_with_window}}};
  EXPECT_TRUE(match_running_processes(table, std::vector<SessionProcess>{{"ÄRGER.EXE", 1, 9, 0, true}}, 9).empty());
  EXPECT_TRUE(match_running_processes(table, std::vector<SessionProcess>{}, 9).size() == 1);
  EXPECT_TRUE(table.empty());
}

}  // namespace
}  // namespace catalog
