#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/assets/plugins.h"

namespace assets {
namespace {

TEST(PluginRows, InstalledPluginsEntries) {
  const auto entries = installed_plugins(
      R"({"version":2,"plugins":{"fmt@tools":[{"version":"1.0.0","scope":"user","installPath":"/p"},{"scope":"project"}],
          "solo":{"version":3,"scope":"user"},"bad@m":"x"}})");
  const std::vector<InstalledPluginEntry> want = {
      {"fmt", "tools", "1.0.0", "user", "/p"},
      {"fmt", "tools", std::nullopt, "project", std::nullopt},
      {"solo", std::nullopt, std::nullopt, "user", std::nullopt},
  };
  EXPECT_EQ(entries, want);
  EXPECT_EQ(plugin_key(entries[0]), "fmt@tools");
  EXPECT_EQ(plugin_key(entries[2]), "solo");
}

TEST(PluginRows, EnabledPluginsTable) {
  struct Case {
    std::string_view settings;
    std::map<std::string, bool> want;
  };
  const std::vector<Case> cases = {
      {R"({"enabledPlugins":{"fmt@tools":true,"solo":false,"x":"true","y":1}})", {{"fmt@tools", true}, {"solo", false}}},
      {R"({"enabledPlugins":["fmt"]})", {}},
      {R"({})", {}},
      {"not json", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(enabled_plugins(c.settings), c.want) << c.settings;
}

TEST(PluginRows, GithubMarketplaceEntryTable) {
  using Pair = std::pair<std::string, std::string>;
  struct Case {
    Pair in;
    std::optional<Pair> want;
  };
  const std::vector<Case> cases = {
      {{"tools", "acme/claude-tools"}, Pair{"tools", "github:acme/claude-tools"}},
      {{"Tools", "Acme.Inc/x_y-z"}, Pair{"Tools", "github:Acme.Inc/x_y-z"}},
      {{"tools", "acme"}, std::nullopt},
      {{"tools", "acme/tools/extra"}, std::nullopt},
      {{"tools", "https://github.com/acme/tools"}, std::nullopt},
      {{"tools", "../x"}, std::nullopt},
      {{"tools", ""}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(github_marketplace_entry(c.in), c.want) << c.in.second;
}

TEST(PluginRows, WriterTable) {
  PluginRow full{"claude-code", "fmt", "tools", "github:acme/tools", "1.0.0", "user", false, true, false, 0u, 2u, 1u};
  struct Case {
    PluginRow row;
    std::string want;
  };
  const std::vector<Case> cases = {
      {PluginRow{"gemini-cli", "ext", {}, {}, "0.1", "user", {}, {}, true, {}, {}, {}},
       R"({"client":"gemini-cli","name":"ext","version":"0.1","scope":"user","has_mcp":true})"},
      {PluginRow{"claude-code", "bare", {}, {}, {}, {}, {}, {}, {}, {}, {}, {}}, R"({"client":"claude-code","name":"bare"})"},
      {full, R"({"client":"claude-code","name":"fmt","marketplace":"tools","marketplace_source":"github:acme/tools",)"
             R"("version":"1.0.0","scope":"user","enabled":false,"has_hooks":true,"has_mcp":false,"skill_count":0,)"
             R"("command_count":2,"agent_count":1})"},
      {PluginRow{"claude-code", "big", {}, {}, {}, {}, {}, {}, {}, 4294967295u, {}, {}},
       R"({"client":"claude-code","name":"big","skill_count":4294967295})"},
  };
  for (const Case& c : cases) EXPECT_EQ(write_plugin_row(c.row), c.want);
}

}  // namespace
}  // namespace assets
