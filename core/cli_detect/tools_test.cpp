#include "core/cli_detect/tools.h"

#include <gtest/gtest.h>

#include "core/catalog/index.h"

namespace cli_detect {
namespace {

using Names = std::vector<std::string>;

catalog::CatalogCliApp app(std::string slug, std::vector<std::string> binaries) {
  return {slug, slug + " display", slug + " vendor", std::move(binaries), slug + "-logo"};
}

catalog::CatalogIndex cursor_only() {
  catalog::CatalogIndex c;
  c.cli_apps = {app("cursor-cli", {"grok", "agent", "gork", "agent-host", "cursor-agent"})};
  return c;
}

catalog::CatalogIndex four_tools() {
  catalog::CatalogIndex c;
  c.cli_apps = {app("claude-code", {"claude"}), app("codex-cli", {"codex"}), app("gemini-cli", {"gemini"}),
                app("copilot-cli", {"copilot"}),
                app("cursor-cli", {"grok", "agent", "gork", "agent-host", "cursor-agent"})};
  return c;
}

TEST(CliDetectNames, CursorNames) {
  const CliNames n = cli_names(true, cursor_only());
  EXPECT_EQ(n.search_names, (Names{"grok", "gork", "agent-host", "cursor-agent", "agent"}));
  EXPECT_EQ(n.match_names, (Names{"grok", "gork", "agent-host", "cursor-agent"}));
  EXPECT_EQ(n.name_prefixes, (Names{"agent-host-"}));
  const CliNames all = cli_names(false, four_tools());
  EXPECT_EQ(all.search_names, (Names{"codex", "gemini", "copilot", "grok", "gork", "agent-host", "cursor-agent", "agent"}));
  EXPECT_EQ(std::count(all.search_names.begin(), all.search_names.end(), "claude"), 0);
}

TEST(CliDetectNames, ProcessPrefilter) {
  const CliNames n = cli_names(true, four_tools());
  const struct {
    bool windows;
    const char* name;
    bool passes;
  } cases[] = {
      {true, "CODEX.EXE", true},      {true, "agent-host-7.exe", true}, {true, "agent-host-.exe", false},
      {true, "agent.exe", false},     {true, "claude.exe", false},      {true, ".exe", false},
      {false, "codex", true},         {false, "CODEX", false},          {false, "codex.exe", false},
      {false, "agent-host-12", true}, {false, "node", false},            {false, "agent-host-", false},
      {false, "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(name_matches_cli_names(n, c.windows, c.name), c.passes) << c.name;
}

TEST(CliDetectNames, AiCliProcessNames) {
  const std::vector<std::uint32_t> ids = {7};
  for (const char* name : {"codex", "aider", "CLAUDE", "gemini", "ollama", "copilot", "cursor-agent"})
    EXPECT_TRUE(is_ai_cli_process_name(name, 1, ids)) << name;
  EXPECT_TRUE(is_ai_cli_process_name("node", 7, ids));
  EXPECT_FALSE(is_ai_cli_process_name("node", 8, ids));
  EXPECT_FALSE(is_ai_cli_process_name("node", 7, {}));
  EXPECT_FALSE(is_ai_cli_process_name("grok", 1, ids));
}

TEST(CliDetectTools, FolderAndNameTests) {
  const auto* codex = tool_definition(true, "codex-cli");
  const auto* cursor = tool_definition(true, "cursor-cli");
  ASSERT_TRUE(codex && cursor);
  EXPECT_EQ(tool_definition(true, "claude-code"), nullptr);
  const struct {
    bool windows;
    const CliToolDefinition* d;
    const char* path;
    bool inside;
  } cases[] = {
      {true, codex, "C:\\Users\\u\\AppData\\Roaming\\npm\\node_modules\\@OpenAI\\codex\\bin\\codex.js", true},
      {false, codex, "/home/u/.npm-global/lib/node_modules/@openai/codex/bin/codex.js", true},
      {false, codex, "/home/u/.npm-global/lib/node_modules/@OpenAI/codex/bin/codex.js", false},
      {false, codex, "/x/node_modules/@openai/codex", false},
      {true, cursor, "C:\\Users\\u\\.grok\\bin\\agent.exe", true},
      {false, cursor, ".grok/bin/agent", true},
      {false, cursor, "/home/u/.local/share/cursor-agent/versions/1.2/agent", true},
      {false, cursor, "/home/u/x.grok/bin/agent", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_in_tool_folders(c.windows, *c.d, c.path), c.inside) << c.path;
  const Names cursor_bins = {"grok", "agent", "gork", "agent-host", "cursor-agent"};
  EXPECT_TRUE(name_matches_tool(true, cursor_bins, *cursor, "GORK.exe"));
  EXPECT_FALSE(name_matches_tool(true, cursor_bins, *cursor, "agent.exe"));
  EXPECT_TRUE(name_matches_tool(true, {"codex"}, *codex, "CODEX.CMD"));
  EXPECT_FALSE(name_matches_tool(false, {"codex"}, *codex, "CODEX.CMD"));
  EXPECT_FALSE(name_matches_tool(true, {"codex"}, *codex, ".cmd"));
}

TEST(CliDetectTools, ProcessRules) {
  const auto catalog = four_tools();
  const auto& cursor = catalog.cli_apps[4];
  const auto& gemini = catalog.cli_apps[2];
  const auto& codex = catalog.cli_apps[1];
  const struct {
    bool windows;
    const catalog::CatalogCliApp* entry;
    CliProcessHit hit;
    bool matches;
  } cases[] = {
      {true, &cursor, {"agent-host-7.exe", {}, {}, {}}, true},
      {true, &cursor, {"agent-host-.exe", {}, {}, {}}, false},
      {true, &cursor, {"agent.exe", {}, {}, "C:\\Users\\u\\Downloads\\agent.exe"}, false},
      {true, &cursor, {"agent.exe", {}, {}, "C:\\Users\\u\\.grok\\bin\\agent.exe"}, true},
      {true, &gemini, {"node.exe", {}, {"C:\\npm\\node_modules\\@google\\gemini-cli\\dist\\index.js"}, {}}, true},
      {true, &gemini, {"node.exe", {}, {}, {}}, false},
      {true, &codex, {"node.exe", {}, {"--x", "C:\\npm\\node_modules\\@openai\\codex\\bin\\codex.js"}, {}}, true},
      {false, &codex, {"2.1.3", "codex", {}, {}}, true},
      {false, &codex, {"MainThread", {}, {}, "/t/lib/node_modules/@openai/codex/vendor/x/codex/codex"}, true},
      {false, &gemini, {"node", {}, {"/t/.npm-global/bin/gemini", "/t/lib/node_modules/@google/gemini-cli/dist/index.js"}, {}}, true},
      {false, &gemini, {"python3", {}, {"/t/lib/node_modules/@google/gemini-cli/dist/index.js"}, {}}, false},
      {false, &gemini, {"x", "bun", {"/t/node_modules/@google/gemini-cli/a.js"}, {}}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(process_matches_tool(c.windows, *c.entry, c.hit), c.matches) << c.entry->slug << " " << c.hit.exe_name;
}

TEST(CliDetectTools, RowsFromHits) {
  const auto catalog = four_tools();
  const std::vector<std::string> files = {"C:\\bin\\claude.exe", "C:\\bin\\CODEX.CMD", "C:\\Users\\u\\.grok\\bin\\agent.exe",
                                          "C:\\other\\codex.exe"};
  const std::vector<CliProcessHit> procs = {{"codex.exe", {}, {}, {}}, {"claude.exe", {}, {}, {}}, {"codex.exe", {}, {}, {}}};
  const CliRows rows = rows_from_hits(catalog, true, files, procs);
  ASSERT_EQ(rows.process_rows.size(), 1u);
  EXPECT_EQ(rows.process_rows[0].bundle_id, "cli:codex-cli");
  EXPECT_TRUE(rows.process_rows[0].running);
  ASSERT_EQ(rows.file_rows.size(), 2u);
  EXPECT_EQ(rows.file_rows[0].bundle_id, "cli:codex-cli");
  EXPECT_EQ(rows.file_rows[1].bundle_id, "cli:cursor-cli");
  EXPECT_FALSE(rows.file_rows[1].running);
  EXPECT_EQ(rows.file_rows[1].cli_binary, "grok");
  EXPECT_EQ(rows.file_rows[1].display_name, "cursor-cli display");
  EXPECT_EQ(rows.file_rows[1].logo_slug, "cursor-cli-logo");
  EXPECT_EQ(rows_from_hits(catalog, false, {}, {}), CliRows{});
  // Claude Code never gives a row, whatever exists.
  const CliRows claude = rows_from_hits(catalog, false, {"/usr/bin/claude"}, {{"claude", {}, {}, {}}});
  EXPECT_TRUE(claude.file_rows.empty() && claude.process_rows.empty());
}

TEST(CliDetectTools, EmbeddedCatalogue) {
  const auto catalog = catalog::load_embedded_index();
  const CliRows rows = rows_from_hits(catalog, false, {"/home/u/.npm-global/bin/codex", "/home/u/.npm-global/bin/gemini"}, {});
  ASSERT_EQ(rows.file_rows.size(), 2u);
  EXPECT_EQ(write_app_status_row(rows.file_rows[0]),
            R"({"display_name":"Codex CLI","bundle_id":"cli:codex-cli","vendor":"OpenAI","running":false,)"
            R"("classification":"catalogued","ai_capability":"active","logo_slug":"openai","cli_binary":"codex"})");
}

}  // namespace
}  // namespace cli_detect
