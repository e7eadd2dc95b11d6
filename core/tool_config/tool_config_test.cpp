#include "core/tool_config/tool_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace tool_config;
using Kind = EditOutcome::Kind;

constexpr std::string_view kHook = "/opt/Morvenet/tarvik-hook";
constexpr std::string_view kCodexFile = "/home/u/.codex/config.toml";

std::string golden_path(const std::string& name) {
  return std::string(TARVIK_TEST_SOURCE_DIR) + "/core/tool_config/testdata/" + name;
}

std::string read(const std::string& name) {
  std::ifstream in(golden_path(name), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Compares with a golden file; TARVIK_WRITE_GOLDEN=1 writes it instead.
void expect_golden(const std::string& name, const std::string& actual) {
  if (std::getenv("TARVIK_WRITE_GOLDEN")) {
    std::ofstream(golden_path(name), std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(actual, read(name)) << name;
}

EditOutcome on(ManagedTool t, const Text& text, std::optional<std::string> hook = std::string(kHook)) {
  return install_hooks(t, text, true, 4318, hook, kCodexFile);
}
EditOutcome off(ManagedTool t, const Text& text) {
  return install_hooks(t, text, false, 0, std::string(kHook), kCodexFile);
}

TEST(ToolConfig, FreshFilesOfEveryTool) {
  const std::pair<ManagedTool, std::string> cases[] = {
      {ManagedTool::ClaudeCode, "claude_on.json"}, {ManagedTool::Codex, "codex_on.toml"},
      {ManagedTool::GeminiCli, "gemini_on.json"},  {ManagedTool::Copilot, "copilot_on.json"},
      {ManagedTool::Cursor, "cursor_on.json"},
  };
  for (const auto& [tool, golden] : cases) {
    const EditOutcome first = on(tool, std::nullopt);
    ASSERT_EQ(first.kind, Kind::Changed) << golden;
    expect_golden(golden, first.text);
    // Its own output is as it should be; switching off removes the file again.
    EXPECT_EQ(on(tool, first.text).kind, Kind::Unchanged) << golden;
    EXPECT_EQ(off(tool, first.text).kind, Kind::Remove) << golden;
    EXPECT_EQ(off(tool, std::nullopt).kind, Kind::Unchanged) << golden;
  }
}

TEST(ToolConfig, ClaudeCodeEntries) {
  const auto doc = base::parse_strict(on(ManagedTool::ClaudeCode, std::nullopt).text);
  ASSERT_TRUE(doc);
  const base::Json& hooks = (*doc)["hooks"];
  EXPECT_EQ(hooks.size(), 6u);
  for (const auto& [event, groups] : hooks.items()) {
    ASSERT_EQ(groups.size(), 1u);
    const bool tool_event = event == "PreToolUse" || event == "PostToolUse";
    EXPECT_EQ(groups[0].contains("matcher"), tool_event) << event;
    EXPECT_EQ(groups[0]["hooks"][0]["type"], "command");
    EXPECT_EQ(groups[0]["hooks"][0]["timeout"], 2);
    EXPECT_EQ(groups[0]["hooks"][0]["command"], "\"/opt/Morvenet/tarvik-hook\" --runtime claude-code");
  }
  EXPECT_EQ((*doc)["env"].size(), 10u);
  EXPECT_EQ((*doc)["env"]["OTEL_EXPORTER_OTLP_ENDPOINT"], "http://127.0.0.1:4318");
  const auto gemini = base::parse_strict(on(ManagedTool::GeminiCli, std::nullopt).text);
  EXPECT_EQ((*gemini)["hooks"]["BeforeTool"][0]["hooks"][0]["timeout"], 2000);
  EXPECT_EQ((*gemini)["hooks"]["BeforeTool"][0]["matcher"], "*");
}

TEST(ToolConfig, QuotingOfTheHookPath) {
  for (ManagedTool t : {ManagedTool::ClaudeCode, ManagedTool::Codex, ManagedTool::GeminiCli, ManagedTool::Cursor}) {
    for (const std::string& bad : std::vector<std::string>{"/opt/a%b/tarvik-hook", "/opt/a\\b/tarvik-hook", "/opt/a\"b", "/opt/$x", "/opt/`x`",
                            "/opt/a\nb", std::string("/opt/a\0b", 8), ""}) {
      const EditOutcome e = on(t, std::nullopt, bad);
      EXPECT_EQ(e, EditOutcome::error(std::string(kQuoteMessage))) << label(t) << " " << bad;
    }
    EXPECT_EQ(on(t, std::nullopt, "/opt/My Tools/it's/tarvik-hook").kind, Kind::Changed) << label(t);
  }
  EXPECT_EQ(quote_for_shell(ManagedTool::Cursor, "/opt/Morvenet/tarvik-hook"),
            "\"/opt/Morvenet/tarvik-hook\" --runtime cursor");  // no "& " on Linux
  EXPECT_FALSE(quote_for_shell(ManagedTool::Copilot, "/opt/Morvenet/tarvik-hook"));
}

TEST(ToolConfig, OwnEntries) {
  EXPECT_TRUE(is_own_command("\"/opt/Morvenet/tarvik-hook\" --runtime claude-code", "claude-code"));
  EXPECT_TRUE(is_own_command("'/x/tarvik-hook' --runtime cursor", "cursor"));
  EXPECT_TRUE(is_own_command("\"C:\\P\\tarvik-hook.exe\" --runtime gemini-cli", "gemini-cli"));
  EXPECT_FALSE(is_own_command("\"/opt/Morvenet/tarvik-hook\" --runtime claude-code --x", "claude-code"));
  EXPECT_FALSE(is_own_command("/opt/Morvenet/tarvik-hook --runtime claude-code", "claude-code"));
  EXPECT_FALSE(is_own_command("\"/opt/Morvenet/tarvik-hook\" --runtime cursor", "claude-code"));
}

TEST(ToolConfig, TheUsersOwnEntriesStay) {
  const std::string user =
      R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"my-linter","type":"command"}],"matcher":"Bash"}]},"model":"x"})";
  const EditOutcome installed = on(ManagedTool::ClaudeCode, user);
  ASSERT_EQ(installed.kind, Kind::Changed);
  auto doc = base::parse_strict(installed.text);
  ASSERT_EQ((*doc)["hooks"]["PreToolUse"].size(), 2u);
  EXPECT_EQ((*doc)["hooks"]["PreToolUse"][0]["hooks"][0]["command"], "my-linter");  // before the agent's
  EXPECT_EQ((*doc)["model"], "x");
  const EditOutcome removed = off(ManagedTool::ClaudeCode, installed.text);
  ASSERT_EQ(removed.kind, Kind::Changed);
  EXPECT_EQ(*base::parse_strict(removed.text), *base::parse_strict(user));

  // A group that holds the agent's command beside the user's keeps the user's.
  const std::string mixed =
      R"({"hooks":{"Stop":[{"hooks":[{"command":"\"/opt/Morvenet/tarvik-hook\" --runtime claude-code","type":"command"},)"
      R"({"command":"notify-send done","type":"command"}]}]}})";
  const EditOutcome cleaned = off(ManagedTool::ClaudeCode, mixed);
  ASSERT_EQ(cleaned.kind, Kind::Changed);
  EXPECT_EQ(*base::parse_strict(cleaned.text),
            *base::parse_strict(R"({"hooks":{"Stop":[{"hooks":[{"command":"notify-send done","type":"command"}]}]}})"));

  // Keys of another order and indentation are rewritten sorted, once.
  const EditOutcome sorted = on(ManagedTool::ClaudeCode, on(ManagedTool::ClaudeCode, "{\"z\":1,\n    \"a\":2}").text);
  EXPECT_EQ(sorted.kind, Kind::Unchanged);
}

TEST(ToolConfig, RefusedFiles) {
  struct Case {
    ManagedTool tool;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {ManagedTool::ClaudeCode, "\xEF\xBB\xBF{}", "the existing file is not a JSON object"},
      {ManagedTool::ClaudeCode, "[1]", "the existing file is not a JSON object"},
      {ManagedTool::ClaudeCode, "{} x", "the existing file is not a JSON object"},
      {ManagedTool::ClaudeCode, R"({"hooks":[]})", "`hooks` is not an object"},
      {ManagedTool::ClaudeCode, R"({"hooks":{"Stop":{}}})", "`hooks.Stop` is not an array"},
      {ManagedTool::ClaudeCode, R"({"env":"x"})", "`env` is not an object"},
      {ManagedTool::ClaudeCode, R"({"n":18446744073709551616})", "the existing file holds a number that cannot be kept exactly"},
      {ManagedTool::ClaudeCode, R"({"n":-9223372036854775809})", "the existing file holds a number that cannot be kept exactly"},
      {ManagedTool::Cursor, R"({"hooks":{"sessionStart":1}})", "`hooks.sessionStart` is not an array"},
      {ManagedTool::Codex, "hooks = 1\n", "the existing hooks cannot be extended (not valid TOML with Morvenet's hook tables)"},
      {ManagedTool::Codex, "a = \n", "the existing file is not valid TOML"},
      {ManagedTool::Codex, "[otel]\nx = 1\n", "an [otel] table is already configured"},
      {ManagedTool::Codex, "otel = 3\n", "an [otel] table is already configured"},
      {ManagedTool::Codex, "a = 1\n# >>> morvenet-hooks (managed by Morvenet; do not edit)\nb = 2\n",
       "the file has a Morvenet block without its end marker"},
  };
  for (const Case& c : cases) EXPECT_EQ(on(c.tool, c.text), EditOutcome::error(c.message)) << c.text;
  // Numbers that fit are kept exactly.
  EXPECT_EQ(on(ManagedTool::ClaudeCode, R"({"n":18446744073709551615,"m":-9223372036854775808,"f":0.1})").kind, Kind::Changed);
  // Removal of a Codex block does not need the rest to be TOML.
  const std::string codex = *std::optional<std::string>(on(ManagedTool::Codex, std::nullopt).text);
  EXPECT_EQ(off(ManagedTool::Codex, "hooks = 1\n\n" + codex.substr(codex.find("# >>> morvenet-hooks"))).text, "hooks = 1\n");
}

TEST(ToolConfig, ForeignEndpoints) {
  for (bool mode : {true, false}) {
    for (const std::string& ep : std::vector<std::string>{"http://127.0.0.1:4318/v1", "http://127.0.0.1:70000", "https://127.0.0.1:4318", "http://collector:4318"}) {
      const std::string claude = R"({"env":{"OTEL_EXPORTER_OTLP_ENDPOINT":")" + ep + R"("}})";
      EXPECT_EQ(install_hooks(ManagedTool::ClaudeCode, claude, mode, 4318, std::nullopt),
                EditOutcome::error("OTEL_EXPORTER_OTLP_ENDPOINT already points at " + ep));
      const std::string gemini = R"({"telemetry":{"otlpEndpoint":")" + ep + R"("}})";
      EXPECT_EQ(install_hooks(ManagedTool::GeminiCli, gemini, mode, 4318, std::nullopt),
                EditOutcome::error("`telemetry` already exports to " + ep));
      const std::string copilot = R"({"telemetry":{"endpoint":")" + ep + R"("}})";
      EXPECT_EQ(install_hooks(ManagedTool::Copilot, copilot, mode, 4318, std::nullopt),
                EditOutcome::error("`telemetry` already exports to " + ep));
    }
  }
  // No conflict: empty, a number, null; a loopback form of another shape is rewritten.
  for (const std::string& v : std::vector<std::string>{R"("")", "1", "null"})
    EXPECT_EQ(on(ManagedTool::ClaudeCode, R"({"env":{"OTEL_EXPORTER_OTLP_ENDPOINT":)" + v + "}}").kind, Kind::Changed) << v;
  const auto rewritten = base::parse_strict(on(ManagedTool::ClaudeCode, R"({"env":{"OTEL_EXPORTER_OTLP_ENDPOINT":"http://localhost:4318/"}})").text);
  EXPECT_EQ((*rewritten)["env"]["OTEL_EXPORTER_OTLP_ENDPOINT"], "http://127.0.0.1:4318");
  EXPECT_TRUE(is_loopback_url("http://localhost:+9//"));
  EXPECT_TRUE(is_loopback_url("http://127.0.0.1:65535"));
  EXPECT_FALSE(is_loopback_url("http://127.0.0.1:65536"));
  EXPECT_FALSE(is_loopback_url("http://127.0.0.1:"));
  EXPECT_FALSE(is_loopback_url("http://127.0.0.1:99999999999999999999"));
}

TEST(ToolConfig, OffRemovesOnlyWhatTheAgentWrote) {
  // The user's own env values under the agent's keys, and a telemetry member of their own.
  const std::string claude = R"({"env":{"OTEL_LOGS_EXPORTER":"console","OTEL_EXPORTER_OTLP_ENDPOINT":"http://localhost:9999","MINE":"1"}})";
  EXPECT_EQ(*base::parse_strict(off(ManagedTool::ClaudeCode, claude).text),
            *base::parse_strict(R"({"env":{"OTEL_LOGS_EXPORTER":"console","MINE":"1"}})"));
  const std::string gemini = R"({"telemetry":{"enabled":true,"target":"gcp","otlpEndpoint":"http://127.0.0.1:4318"}})";
  const EditOutcome kept = off(ManagedTool::GeminiCli, gemini);
  ASSERT_EQ(kept.kind, Kind::Changed);  // rewritten in the file form, the member kept
  EXPECT_EQ(*base::parse_strict(kept.text), *base::parse_strict(gemini));
  // The agent's member at another port goes.
  EXPECT_EQ(off(ManagedTool::GeminiCli, on(ManagedTool::GeminiCli, std::nullopt, std::nullopt).text).kind, Kind::Remove);
  // On replaces the whole member.
  const auto replaced = base::parse_strict(on(ManagedTool::GeminiCli, gemini).text);
  EXPECT_EQ((*replaced)["telemetry"], gemini_telemetry_table(4318));
}

TEST(ToolConfig, CodexKeepsEveryByteOfTheUsersPart) {
  const std::string fixture = read("codex_user.toml");
  const EditOutcome installed = on(ManagedTool::Codex, fixture);
  ASSERT_EQ(installed.kind, Kind::Changed);
  expect_golden("codex_user_on.toml", installed.text);
  EXPECT_EQ(on(ManagedTool::Codex, installed.text).kind, Kind::Unchanged);
  const EditOutcome removed = off(ManagedTool::Codex, installed.text);
  ASSERT_EQ(removed.kind, Kind::Changed);
  expect_golden("codex_user_off.toml", removed.text);
  std::string without_old = fixture;
  const auto b = without_old.find("\r\n# >>> morvenet-hooks");
  const auto e = without_old.find("# <<< morvenet-hooks\r\n");
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(e, std::string::npos);
  without_old.erase(b, e + std::string("# <<< morvenet-hooks\r\n").size() - b);
  // Without the old block the fixture comes back byte for byte, its last line now ended.
  EXPECT_EQ(removed.text, without_old + "\n");
}

// Codex 0.177.3's own hooks/list reported these hashes for the agent's entries.
TEST(ToolConfig, CodexTrustHashesAreCodexs) {
  const std::string command = "\"/opt/Morvenet/tarvik-hook\" --runtime codex";
  EXPECT_EQ(codex_trust_hash("PreToolUse", command),
            "sha256:26b45e1ea5950dbe1673d160f0cabe05a2475e79dba5c50953131a6d67e11539");
  EXPECT_EQ(codex_trust_hash("PostToolUse", command),
            "sha256:91b05b67980c5c84de8026b5780d35a4eff0355b01938eb94486198976fa16aa");
  EXPECT_EQ(codex_trust_hash("PostCompact", command),
            "sha256:0129e45a32af2d64a0e972e56f6e16307ca53c7ee92cae868a75a1cd5eb0c2de");
  EXPECT_EQ(codex_event_key("SubagentStop"), "subagent_stop");
  EXPECT_EQ(codex_trust_key("/h/.codex/config.toml", "UserPromptSubmit", 3), "/h/.codex/config.toml:user_prompt_submit:3:0");
}

TEST(ToolConfig, CodexTrustRecordsNameExactlyTheAgentsGroups) {
  const std::string command = "\"/opt/Morvenet/tarvik-hook\" --runtime codex";
  // Two groups of the user's under Stop, one under PreToolUse: the agent's come after them.
  const std::string user =
      "[[hooks.Stop]]\n[[hooks.Stop.hooks]]\ntype = \"command\"\ncommand = \"a\"\n"
      "[[hooks.Stop]]\n[[hooks.Stop.hooks]]\ntype = \"command\"\ncommand = \"b\"\n"
      "[[hooks.PreToolUse]]\n[[hooks.PreToolUse.hooks]]\ntype = \"command\"\ncommand = \"c\"\n"
      "[hooks.state.\"/x/config.toml:session_start:0:0\"]\nenabled = false\n";
  const auto records = codex_trust_records(user, "/x/config.toml", command);
  std::vector<std::string> keys;
  for (const auto& r : records) keys.push_back(r.key);
  // session_start is the user's own record: left to it.
  EXPECT_EQ(keys, (std::vector<std::string>{"/x/config.toml:user_prompt_submit:0:0", "/x/config.toml:pre_tool_use:1:0",
                                            "/x/config.toml:post_tool_use:0:0", "/x/config.toml:stop:2:0",
                                            "/x/config.toml:post_compact:0:0", "/x/config.toml:subagent_start:0:0",
                                            "/x/config.toml:subagent_stop:0:0"}));
  const EditOutcome installed = install_hooks(ManagedTool::Codex, user, true, 4318, std::string(kHook), "/x/config.toml");
  ASSERT_EQ(installed.kind, Kind::Changed) << installed.text;
  EXPECT_EQ(install_hooks(ManagedTool::Codex, installed.text, true, 4318, std::string(kHook), "/x/config.toml").kind,
            Kind::Unchanged);
  // Removal takes the records with the entries; the user's record stays.
  const EditOutcome removed = install_hooks(ManagedTool::Codex, installed.text, false, 0, std::nullopt, "/x/config.toml");
  EXPECT_EQ(removed.text, user);
  // A path that needs escaping in TOML still gives a valid document.
  EXPECT_EQ(install_hooks(ManagedTool::Codex, std::nullopt, true, 4318, std::string(kHook), "/home/a \"q\"\\b/config.toml")
                .kind,
            Kind::Changed);
}

TEST(ToolConfig, CodexHooksHeldBack) {
  const std::string installed = on(ManagedTool::Codex, std::nullopt).text;
  const std::string no_records = install_hooks(ManagedTool::Codex, std::nullopt, true, 4318, std::string(kHook)).text;
  const std::string state_pre = "[hooks.state.\"/home/u/.codex/config.toml:pre_tool_use:0:0\"]\n";
  const struct {
    const char* name;
    std::string text;
    Text requirements;
    std::optional<std::string_view> message;
  } cases[] = {
      {"as the agent writes it", installed, std::nullopt, std::nullopt},
      {"requirements without the switch", installed, "allow_managed_hooks_only = false\n", std::nullopt},
      {"no trust records", no_records, std::nullopt, kCodexUntrustedMessage},
      {"records of another file", install_hooks(ManagedTool::Codex, std::nullopt, true, 4318, std::string(kHook), "/elsewhere").text,
       std::nullopt, kCodexUntrustedMessage},
      {"hooks feature off", "[features]\nhooks = false\n\n" + installed, std::nullopt, kCodexHooksOffMessage},
      {"old feature name off", "[features]\ncodex_hooks = false\n\n" + installed, std::nullopt, kCodexHooksOffMessage},
      {"managed hooks only", installed, "allow_managed_hooks_only = true\n", kCodexManagedOnlyMessage},
      {"the user turned an entry off", on(ManagedTool::Codex, state_pre + "enabled = false\n").text, std::nullopt,
       kCodexHookTurnedOffMessage},
      {"the user's record of another hash", on(ManagedTool::Codex, state_pre + "trusted_hash = \"sha256:00\"\n").text, std::nullopt,
       kCodexUntrustedMessage},
  };
  for (const auto& c : cases) {
    const auto held = codex_hooks_held_back(c.text, kCodexFile, std::string(kHook), c.requirements);
    EXPECT_EQ(held, c.message ? std::optional<std::string>(*c.message) : std::nullopt) << c.name;
  }
  // Without hook entries wanted nothing is held back.
  EXPECT_EQ(codex_hooks_held_back(no_records, kCodexFile, std::nullopt, std::nullopt), std::nullopt);
}

TEST(ToolConfig, WhatHoldsTheAgentsContent) {
  const struct {
    ManagedTool tool;
    std::string text;
    bool agents;
  } cases[] = {
      {ManagedTool::Codex, "", false},
      {ManagedTool::Codex, "a = 1   \r\n\n\n# trailing\n\n", false},
      {ManagedTool::Codex, on(ManagedTool::Codex, std::nullopt).text, true},
      {ManagedTool::Codex, "a = 1\n\n" + on(ManagedTool::Codex, std::nullopt).text, true},
      {ManagedTool::ClaudeCode, "{}", false},
      {ManagedTool::ClaudeCode, " { \"b\": 1, \"a\": [ ] } ", false},  // another form of the user's value
      {ManagedTool::ClaudeCode, "not json", false},
      {ManagedTool::ClaudeCode, on(ManagedTool::ClaudeCode, std::nullopt).text, true},
      {ManagedTool::GeminiCli, on(ManagedTool::GeminiCli, R"({"ui":{}})").text, true},
  };
  for (const auto& c : cases) EXPECT_EQ(holds_agents_content(c.tool, c.text), c.agents) << label(c.tool) << ": " << c.text;
}

TEST(ToolConfig, CursorVersionMember) {
  const EditOutcome c = on(ManagedTool::Cursor, std::nullopt);
  EXPECT_EQ((*base::parse_strict(c.text))["version"], 1);
  EXPECT_EQ((*base::parse_strict(on(ManagedTool::Cursor, R"({"version":2})").text))["version"], 2);
  EXPECT_EQ(off(ManagedTool::Cursor, c.text).kind, Kind::Remove);
  // Cursor gets no telemetry: without a hook path nothing changes.
  EXPECT_EQ(on(ManagedTool::Cursor, std::nullopt, std::nullopt).kind, Kind::Unchanged);
  EXPECT_EQ(install_telemetry(ManagedTool::Cursor, c.text, true, 1).kind, Kind::Unchanged);
}

TEST(ToolConfig, TelemetryOffRemovesHookEntriesEvenWithAPath) {
  const std::string claude = on(ManagedTool::ClaudeCode, std::nullopt).text;
  EXPECT_EQ(install_hooks(ManagedTool::ClaudeCode, claude, false, 4318, std::string(kHook)).kind, Kind::Remove);
  // Telemetry on without hooks: env only.
  const auto env_only = base::parse_strict(on(ManagedTool::ClaudeCode, std::nullopt, std::nullopt).text);
  EXPECT_FALSE(env_only->contains("hooks"));
  EXPECT_TRUE(env_only->contains("env"));
}

TEST(ToolConfig, LinuxTargets) {
  const MachineRoots roots{"/opt", "/etc", "/home/u"};
  EXPECT_EQ(machine_managed_file(ManagedTool::ClaudeCode, roots).path, "/etc/claude-code/managed-settings.json");
  EXPECT_EQ(machine_managed_file(ManagedTool::Codex, roots).path, "/home/u/.codex/config.toml");
  EXPECT_TRUE(machine_managed_file(ManagedTool::Codex, roots).per_user);
  EXPECT_EQ(machine_managed_file(ManagedTool::GeminiCli, roots).path, "/etc/gemini-cli/settings.json");
  EXPECT_EQ(machine_managed_file(ManagedTool::Copilot, roots).path, "/etc/github-copilot/managed-settings.json");
  EXPECT_EQ(machine_managed_file(ManagedTool::Cursor, roots).path, "/etc/cursor/hooks.json");
  for (ManagedTool t : kManagedTools) {
    EXPECT_EQ(tool_from_label(label(t)), t);
    if (t != ManagedTool::Codex) {
      EXPECT_FALSE(machine_managed_file(t, roots).per_user);
    }
  }
  EXPECT_EQ(hook_program_path(roots), "/opt/Morvenet/tarvik-hook");
}

}  // namespace
