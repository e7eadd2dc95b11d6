#include "core/assets/hook_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace assets {
namespace {

std::vector<HookRow> rows_of(std::string_view hooks_json, const std::optional<std::string>& plugin = std::nullopt) {
  const auto doc = base::parse_strict(hooks_json);
  EXPECT_TRUE(doc) << hooks_json;
  return doc ? hook_rows_from_settings("claude-code", "user", plugin, *doc) : std::vector<HookRow>{};
}

HookRow row(std::string event, std::optional<std::string> type, std::optional<std::string> matcher,
            std::optional<std::string> command) {
  return HookRow{"claude-code", std::move(event), std::move(type), "user", std::move(matcher), std::move(command), {}};
}

TEST(HookRows, CommandNameTable) {
  struct Case {
    std::string_view command;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {R"(& "C:\Program Files\x\tool.exe" --flag)", "tool"},
      {"NODE_ENV=prod node s.js", "node"},
      {"'/opt/hooks/run-check' --fast", "run-check"},
      {"  &  & python3 hook.py", "python3"},
      {"A=1 B_2=x  /usr/bin/env bash -c x", "env"},
      {"\"/path with space/tool", "tool"},
      {"/usr/local/bin/.exe", ".exe"},
      {"C:\\bin\\Tool.EXE", "Tool"},
      {"./x=1", "x=1"},
      {"\"A=1\" run", "A=1"},
      {"a-b=1 run", "a-b=1"},
      {"'' next", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"FOO=bar", std::nullopt},
      {"FOO=bar   ", std::nullopt},
      {"&", std::nullopt},
      {"dir/", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(command_name(c.command), c.want) << c.command;
  EXPECT_EQ(command_name(std::string(300, 'x')), std::string(128, 'x'));
}

TEST(HookRows, FromSettingsTable) {
  struct Case {
    std::string_view hooks;
    std::vector<HookRow> want;
  };
  const std::vector<Case> cases = {
      {R"({"PreToolUse":[{"matcher":"","hooks":[{"type":"Command","command":"x"}]}]})",
       {row("PreToolUse", "command", std::nullopt, "x")}},
      {R"({"Stop":[{"type":"http","url":"https://hooks.example.test/x"}]})", {row("Stop", "http", std::nullopt, std::nullopt)}},
      {R"({"Stop":[{"hooks":[{"url":"https://hooks.example.test/x"}]}]})", {row("Stop", std::nullopt, std::nullopt, std::nullopt)}},
      {R"({"Stop":[{"hooks":[{"timeout":30}]}]})", {}},
      {R"({"Stop":[{"hooks":[{"type":"webhook","command":"a b"}]}]})", {row("Stop", "command", std::nullopt, "a")}},
      {R"({"Stop":[{"hooks":[{"type":"","command":7}]}]})", {row("Stop", "command", std::nullopt, std::nullopt)}},
      {R"({"Stop":[{"hooks":[{"type":3,"command":7}]}]})", {row("Stop", "command", std::nullopt, std::nullopt)}},
      {R"({"Stop":[{"hooks":[{"type":"MCP_TOOL"},{"type":"agent"},{"type":"prompt"}]}]})",
       {row("Stop", "mcp_tool", std::nullopt, std::nullopt), row("Stop", "agent", std::nullopt, std::nullopt),
        row("Stop", "prompt", std::nullopt, std::nullopt)}},
      {R"({"B":[{"matcher":"Bash","hooks":[{"command":"b1"},{"command":"b2"}]}],"A":[{"command":"a"}],"C":{"command":"c"}})",
       {row("A", "command", std::nullopt, "a"), row("B", "command", "Bash", "b1"), row("B", "command", "Bash", "b2")}},
      {R"({"E":[{"matcher":5,"hooks":{"command":"g"}}]})", {}},
      {R"({"E":[{"matcher":5,"command":"g","hooks":"no"}]})", {row("E", "command", std::nullopt, "g")}},
      {R"({"E":[7,"x",{"command":"ok"}]})", {row("E", "command", std::nullopt, "ok")}},
      {R"([{"command":"x"}])", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(rows_of(c.hooks), c.want) << c.hooks;

  const std::string long_event(200, 'e');
  const auto cut = rows_of(R"({")" + long_event + R"(":[{"matcher":")" + std::string(200, 'm') + R"(","command":"x"}]})");
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].hook_event, std::string(128, 'e'));
  EXPECT_EQ(cut[0].matcher, std::string(128, 'm'));

  const auto plugin = rows_of(R"({"Stop":[{"command":"x"}]})", "fmt");
  ASSERT_EQ(plugin.size(), 1u);
  EXPECT_EQ(plugin[0].plugin_name, "fmt");
}

TEST(HookRows, CodexNotifyTable) {
  struct Case {
    std::string_view toml;
    std::optional<std::string> command;  // the row's command name; "-" for no row
  };
  const std::vector<Case> cases = {
      {"notify = [\"/usr/bin/notify-send\", \"done\"]\n", "notify-send"},
      {"notify = [\"\"]\n", std::nullopt},
      {"notify = []\n", "-"},
      {"notify = [1, \"x\"]\n", "-"},
      {"notify = \"x\"\n", "-"},
      {"model = \"o3\"\n", "-"},
      {"notify = [", "-"},
  };
  for (const Case& c : cases) {
    const auto hook = codex_notify_hook(c.toml);
    if (c.command == "-") {
      EXPECT_FALSE(hook) << c.toml;
      continue;
    }
    ASSERT_TRUE(hook) << c.toml;
    EXPECT_EQ(*hook, (HookRow{"codex-cli", "notify", "command", "user", std::nullopt, c.command, std::nullopt}));
  }
}

TEST(HookRows, WriterLeavesAbsentMembersOut) {
  EXPECT_EQ(write_hook_row(HookRow{"claude-code", "PreToolUse", "command", "user", std::nullopt, "tool", std::nullopt}),
            R"({"client":"claude-code","hook_event":"PreToolUse","hook_type":"command","source":"user","command_name":"tool"})");
  EXPECT_EQ(write_hook_row(HookRow{"cursor", "Stop", std::nullopt, "plugin", "Bash", std::nullopt, "p"}),
            R"({"client":"cursor","hook_event":"Stop","source":"plugin","matcher":"Bash","plugin_name":"p"})");
}

}  // namespace
}  // namespace assets
