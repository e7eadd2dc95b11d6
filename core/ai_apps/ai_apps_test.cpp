#include "core/ai_apps/ai_apps.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using ai_apps::AiAppRow;
using ai_apps::AppIdentity;
using cli_detect::Classification;

// Cursor under two names (one slug), a capable app, and a vendor publisher.
catalog::CatalogIndex fixture() {
  auto ix = catalog::build_index(R"({"windows_vendor_publishers":["Vendor Pub"],"apps":[
    {"slug":"cursor","display_name":"Cursor","vendor":"Anysphere","logo_slug":"cursor",
     "windows_publishers":["Anysphere Inc"],"windows_product_names":["Cursor"],"linux_executables":["cursor"]},
    {"slug":"notes","display_name":"Notes AI","vendor":"Notes Co","ai_capability":"capable",
     "linux_executables":["notes"]},
    {"slug":"vend","display_name":"Vend","vendor":"Vendor Ltd","windows_publishers":["Vendor Pub"],
     "windows_product_names":["Vend"]}]})");
  EXPECT_TRUE(ix) << ix.error().message;
  return *ix;
}

AiAppRow row(std::string bundle, std::string name, bool running, Classification c = Classification::catalogued) {
  AiAppRow r;
  r.bundle_id = std::move(bundle);
  r.display_name = std::move(name);
  r.running = running;
  r.classification = c;
  return r;
}

TEST(RunningEntry, ExactPartialAndUnknown) {
  const auto ix = fixture();
  struct Case {
    const char* name;
    AppIdentity app;
    std::optional<AiAppRow> want;
  };
  AiAppRow cursor = row("cursor", "Cursor", true);
  cursor.vendor = "Anysphere";
  cursor.logo_slug = "cursor";
  AiAppRow notes = row("notes", "Notes AI", true);
  notes.vendor = "Notes Co";
  notes.ai_capability = catalog::AiCapability::capable;
  AiAppRow wrong_signer = row("Cursor", "  My Cursor ", true, Classification::suspected);
  wrong_signer.display_name = "My Cursor";
  AiAppRow by_vendor = row("Other", "Other", true, Classification::suspected);
  by_vendor.vendor = "Vendor Ltd";
  const Case cases[] = {
      {"exact linux name", {"cursor", std::nullopt, std::nullopt}, cursor},
      {"capable app", {"notes", std::nullopt, std::nullopt}, notes},
      {"name known, other signer: trimmed display name", {"Cursor", "Someone", " \tMy Cursor\n"}, wrong_signer},
      {"name known, blank display name: bundle id", {"Cursor", "Someone", "  "},
       row("Cursor", "Cursor", true, Classification::suspected)},
      {"vendor publisher: the vendor of its row", {"Other", "Vendor Pub", std::nullopt}, by_vendor},
      {"unknown", {"bash", std::nullopt, std::nullopt}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ai_apps::running_entry(ix, c.app, true), c.want);
  }
  EXPECT_FALSE(ai_apps::seen_entry(ix, {"Cursor", "Someone", std::nullopt})) << "a suspected app is not seen";
  EXPECT_TRUE(ai_apps::seen_entry(ix, {"cursor", std::nullopt, std::nullopt}));
}

TEST(AiAppsState, MarkRunningTakesTheInstalledDisplayNameAndStops) {
  ai_apps::AiAppsState state;
  ai_apps::replace_installed(state, {row("tool", "Tool Pretty", false)});
  ai_apps::mark_running(state, row("tool", "tool", false));
  ai_apps::mark_running(state, row("other", "other", false));
  EXPECT_EQ(state.running_apps.at("tool").display_name, "Tool Pretty");
  EXPECT_TRUE(state.running_apps.at("tool").running);
  EXPECT_EQ(state.running_apps.at("other").display_name, "other");
  ai_apps::mark_stopped(state, "tool");
  ai_apps::mark_stopped(state, "never-there");
  EXPECT_EQ(state.running_apps.size(), 1u);
  EXPECT_EQ(ai_apps::catalogue_rows(state).front().bundle_id, "other");
}

TEST(AiAppsState, MergeCliKeepsPrefixedRowsAndReplacesBothMaps) {
  ai_apps::AiAppsState state;
  state.running_cli["cli:old"] = row("cli:old", "Old", true);
  AiAppRow first = row("cli:codex", "Codex", true);
  AiAppRow later = row("cli:codex", "Codex Later", true);
  ai_apps::merge_cli(state, {first, row("desktop", "Desktop", false), row("cli:", "Bare", false), later},
                     {row("cli:gemini", "Gemini", false)});
  ASSERT_EQ(state.installed_cli.size(), 2u);  // "cli:" itself is 4 bytes and begins with the prefix
  EXPECT_EQ(state.installed_cli.at("cli:codex").display_name, "Codex Later");
  EXPECT_FALSE(state.installed_cli.at("cli:codex").running);
  ASSERT_EQ(state.running_cli.size(), 1u);
  EXPECT_TRUE(state.running_cli.at("cli:gemini").running);
}

TEST(InstalledRows, FirstRowPerBundleIdOfKnownAppsOnly) {
  const auto ix = fixture();
  const auto rows = ai_apps::installed_rows(
      ix, {{"cursor", std::nullopt, "Cursor One"}, {"bash", std::nullopt, std::nullopt}, {"cursor", std::nullopt, "Two"},
           {"Cursor", "Someone", "Suspect"}});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].bundle_id, "cursor");
  EXPECT_FALSE(rows[0].running);
  EXPECT_EQ(rows[1].display_name, "Suspect");
}

// A desktop entry is named by its Name, which the catalogue may know only with a
// publisher that Linux programs never carry; its program is what the running process is
// called, so the catalogued row of the program is taken.
TEST(InstalledRows, AnEntryTheCatalogueDoesNotKnowTakesItsProgramsRow) {
  const auto ix = fixture();
  struct Case {
    const char* name;
    AppIdentity app;
    std::string bundle_id;  // empty: no row
    Classification classification;
  };
  const Case cases[] = {
      {"name known in part, program catalogued", {"Cursor", std::nullopt, "Cursor", "cursor"}, "cursor",
       Classification::catalogued},
      {"unknown name, program catalogued", {"Code Editor", std::nullopt, "Code Editor", "cursor"}, "cursor",
       Classification::catalogued},
      {"name known in part, unknown program", {"Cursor", std::nullopt, "Cursor", "cursor-wrapper"}, "Cursor",
       Classification::suspected},
      {"unknown name and program", {"Bash", std::nullopt, "Bash", "bash"}, "", Classification::catalogued},
      {"a catalogued name keeps its own row", {"notes", std::nullopt, "Notes", "cursor"}, "notes",
       Classification::catalogued},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = ai_apps::installed_rows(ix, {c.app});
    if (c.bundle_id.empty()) {
      EXPECT_TRUE(rows.empty());
      continue;
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].bundle_id, c.bundle_id);
    EXPECT_EQ(rows[0].classification, c.classification);
    EXPECT_FALSE(rows[0].running);
  }
}

TEST(Summary, DeduplicatesCatalogedRowsBySlugAndSorts) {
  const std::map<std::string, std::string> slugs = {{"cursor", "cursor"}, {"Cursor", "cursor"},
                                                    {"b-app", "same"}, {"a-app", "same"}};
  const ai_apps::SlugLookup slug_of = [&](std::string_view b) -> std::optional<std::string> {
    auto it = slugs.find(std::string(b));
    return it == slugs.end() ? std::nullopt : std::optional(it->second);
  };
  struct Case {
    const char* name;
    ai_apps::AiAppsState state;
    std::vector<std::string> want;  // bundle ids in summary order
  };
  auto make = [](std::vector<AiAppRow> installed, std::vector<AiAppRow> running) {
    ai_apps::AiAppsState s;
    for (auto& r : installed) s.installed_apps[r.bundle_id] = r;
    for (auto& r : running) s.running_apps[r.bundle_id] = r;
    return s;
  };
  const Case cases[] = {
      {"the running row of a slug wins", make({row("Cursor", "Cursor", false)}, {row("cursor", "Cursor", true)}),
       {"cursor"}},
      {"two stopped rows: the smaller bundle id",
       make({row("b-app", "Same", false), row("a-app", "Same", false)}, {}), {"a-app"}},
      {"suspected rows are never merged",
       make({row("cursor", "Cursor", false, Classification::suspected)}, {row("Cursor", "Cursor", true)}),
       {"Cursor", "cursor"}},
      {"rows without a slug stay; sorted by name",
       make({row("zeta", "Alpha", false), row("alpha", "Zeta", false)}, {}), {"zeta", "alpha"}},
      {"an installed app that runs is one row, without a slug too",
       make({row("zeta", "Zeta", false)}, {row("zeta", "Zeta", true)}), {"zeta"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (const auto& r : ai_apps::summary(c.state, slug_of)) got.push_back(r.bundle_id);
    EXPECT_EQ(got, c.want);
  }
}

// The scan reports each command-line tool found as a file and, while it runs, as a
// process: a running tool is one row, running.
TEST(Summary, ARunningToolIsOneRow) {
  ai_apps::AiAppsState state;
  AiAppRow codex = row("cli:codex-cli", "Codex CLI", false);
  codex.cli_binary = "codex";
  AiAppRow gemini = row("cli:gemini-cli", "Gemini CLI", false);
  gemini.cli_binary = "gemini";
  AiAppRow copilot = row("cli:copilot-cli", "Copilot CLI", false);
  copilot.cli_binary = "copilot";
  ai_apps::merge_cli(state, {codex, gemini, copilot}, {codex, gemini});
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& r : ai_apps::summary(state)) got.emplace_back(r.bundle_id, r.running);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{
                     {"cli:codex-cli", true}, {"cli:copilot-cli", false}, {"cli:gemini-cli", true}}));
}

TEST(SummaryText, RowsAndSanitisedNames) {
  AiAppRow cli = row("cli:codex", "Codex", true);
  cli.cli_binary = "codex";
  AiAppRow forged = row("x", "Evil | Fake = catalogued\n\x7f\xc2\x85 ok", false, Classification::suspected);
  EXPECT_EQ(ai_apps::summary_text({}), "ai apps: 0 row(s)");
  EXPECT_EQ(ai_apps::summary_text({row("cursor", "Cursor", true), cli, forged}),
            "ai apps: 3 row(s) | Cursor = catalogued running app | Codex = catalogued running cli"
            " | Evil _ Fake _ catalogued___ ok = suspected installed app");
}

}  // namespace
