#include "core/assets/settings_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace assets {
namespace {

using Names = std::vector<std::string>;

TEST(SettingsSummary, TruthyIsExactTrueOrOne) {
  struct Case {
    std::string_view json;
    bool want;
  };
  const std::vector<Case> cases = {{"true", true},   {"\"true\"", true}, {"\"1\"", true},   {"false", false},
                                   {"\"TRUE\"", false}, {"1", false},     {"\"yes\"", false}, {"null", false},
                                   {"\" 1\"", false}, {"[true]", false}};
  for (const Case& c : cases) {
    const auto v = base::parse_strict(c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(is_truthy(&*v), c.want) << c.json;
  }
  EXPECT_FALSE(is_truthy(nullptr));
}

TEST(SettingsSummary, ClaudeAuthMethodRules) {
  struct Case {
    std::string_view settings;
    bool oauth;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"{}", true, "subscription"},
      {"{}", false, std::nullopt},
      {R"({"env":{"CLAUDE_CODE_USE_BEDROCK":"1","CLAUDE_CODE_USE_VERTEX":"1"}})", false, "bedrock"},
      {R"({"env":{"CLAUDE_CODE_USE_BEDROCK":"TRUE","CLAUDE_CODE_USE_VERTEX":true}})", false, "vertex"},
      {R"({"env":{"CLAUDE_CODE_USE_BEDROCK":1}})", true, "subscription"},
      {R"({"env":{"CLAUDE_CODE_USE_FOUNDRY":"true"}})", false, "foundry"},
      {R"({"apiKeyHelper":null})", true, "api_key"},
      {R"({"env":{"ANTHROPIC_API_KEY":""}})", true, "api_key"},
      {R"({"env":{"ANTHROPIC_AUTH_TOKEN":7}})", false, "api_key"},
      // Without an env object only the helper and the account count.
      {R"({"env":["ANTHROPIC_API_KEY"],"apiKeyHelper":"x"})", false, "api_key"},
      {R"({"env":"CLAUDE_CODE_USE_BEDROCK=1"})", true, "subscription"},
      {"not json", true, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(claude_settings_summary(c.settings, c.oauth).auth_method, c.want) << c.settings;
}

TEST(SettingsSummary, ClaudeTelemetryNeedsTheSwitchAndALoopbackEndpoint) {
  struct Case {
    std::string_view env;
    bool want;
  };
  const std::vector<Case> cases = {
      {R"({"CLAUDE_CODE_ENABLE_TELEMETRY":"1","OTEL_EXPORTER_OTLP_ENDPOINT":"http://127.0.0.1:4318"})", true},
      {R"({"CLAUDE_CODE_ENABLE_TELEMETRY":true,"OTEL_EXPORTER_OTLP_ENDPOINT":"http://localhost"})", true},
      {R"({"CLAUDE_CODE_ENABLE_TELEMETRY":"true","OTEL_EXPORTER_OTLP_ENDPOINT":"http://[::1]:4317/v1"})", true},
      {R"({"CLAUDE_CODE_ENABLE_TELEMETRY":"1","OTEL_EXPORTER_OTLP_ENDPOINT":"https://otel.example.test:4318"})", false},
      {R"({"CLAUDE_CODE_ENABLE_TELEMETRY":"1","OTEL_EXPORTER_OTLP_ENDPOINT":4318,
           "OTEL_EXPORTER_OTLP_LOGS_ENDPOINT":"http://127.0.0.1:4318"})", false},
      {R"({"CLAUDE_CODE_ENABLE_TELEMETRY":"1","OTEL_EXPORTER_OTLP_LOGS_ENDPOINT":"http://127.0.0.1:4318"})", true},
      {R"({"CLAUDE_CODE_ENABLE_TELEMETRY":"0","OTEL_EXPORTER_OTLP_ENDPOINT":"http://127.0.0.1:4318"})", false},
      {R"({"CLAUDE_CODE_ENABLE_TELEMETRY":1,"OTEL_EXPORTER_OTLP_ENDPOINT":"http://127.0.0.1:4318"})", false},
      {R"({"CLAUDE_CODE_ENABLE_TELEMETRY":"1"})", false},
      {R"({"CLAUDE_CODE_ENABLE_TELEMETRY":"1","OTEL_EXPORTER_OTLP_ENDPOINT":"127.0.0.1:4318"})", false},
  };
  for (const Case& c : cases) {
    const std::string settings = std::string(R"({"env":)") + std::string(c.env) + "}";
    EXPECT_EQ(claude_settings_summary(settings, false).telemetry_configured, c.want) << c.env;
  }
}

TEST(SettingsSummary, ClaudeFactsAndFlags) {
  const auto s = claude_settings_summary(
      R"j({"model":"opus","permissions":{"allow":["Read","Bash(git:*)","Bash(ls)",7,"1bad"],"deny":[],
          "defaultMode":"acceptEdits"},"sandbox":{"enabled":false},"hooks":{"PreToolUse":[{}]},
          "enabledMcpjsonServers":["b","a",3,"b"],"disabledMcpjsonServers":"x"})j",
      false);
  EXPECT_EQ(s.default_model, "opus");
  EXPECT_EQ(s.permission_mode_default, "acceptEdits");
  EXPECT_EQ(s.sandbox_mode, "disabled");
  EXPECT_EQ(s.approval_policy, std::nullopt);
  EXPECT_EQ(s.allowed_tools, (Names{"Bash", "Read"}));
  EXPECT_EQ(s.denied_tools, Names{});
  EXPECT_EQ(s.hooks_configured, true);
  EXPECT_EQ(s.telemetry_configured, false);
  EXPECT_EQ(s.enabled_mcpjson_servers, (Names{"b", "a", "b"}));
  EXPECT_TRUE(s.disabled_mcpjson_servers.empty());

  const auto empty = claude_settings_summary("{}", true);
  EXPECT_EQ(empty.hooks_configured, false);
  EXPECT_EQ(empty.telemetry_configured, false);
  EXPECT_EQ(empty.allowed_tools, std::nullopt);
  EXPECT_EQ(empty.sandbox_mode, std::nullopt);
  EXPECT_EQ(claude_settings_summary("", true), AgentSettingsSummary{});

  const std::string long_model(300, 'm');
  EXPECT_EQ(claude_settings_summary(R"({"model":")" + long_model + "\"}", false).default_model, std::string(128, 'm'));
  EXPECT_EQ(claude_settings_summary(R"({"model":"","sandbox":{"enabled":"true"}})", false).default_model, "");
  EXPECT_EQ(claude_settings_summary(R"({"sandbox":{"enabled":"true"}})", false).sandbox_mode, std::nullopt);
}

TEST(SettingsSummary, HooksConfiguredNeedsANonEmptyEvent) {
  struct Case {
    std::string_view hooks;
    bool want;
  };
  const std::vector<Case> cases = {{R"({"PreToolUse":[]})", false}, {R"({"PreToolUse":[{}]})", true},
                                   {R"({"PreToolUse":{}})", false}, {R"({"PreToolUse":{"a":1}})", true},
                                   {R"({"PreToolUse":"x"})", false}, {R"([{"a":1}])", false},
                                   {R"({})", false},               {R"({"A":[],"B":[1]})", true}};
  for (const Case& c : cases) {
    const std::string doc = std::string(R"({"hooks":)") + std::string(c.hooks) + "}";
    EXPECT_EQ(claude_settings_summary(doc, false).hooks_configured, c.want) << c.hooks;
    EXPECT_EQ(gemini_settings_summary(doc).hooks_configured, c.want) << c.hooks;
  }
}

TEST(SettingsSummary, ToolNameNormalisation) {
  struct Case {
    std::string_view entry;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"Bash(git diff:*)", "Bash"},
      {"  Read  ", "Read"},
      {"mcp__github__create_issue", "mcp__github__create_issue"},
      {"Web.Fetch-2", "Web.Fetch-2"},
      {"1bad", std::nullopt},
      {"", std::nullopt},
      {"(Bash)", std::nullopt},
      {"Bad Name", std::nullopt},
      {"_x", std::nullopt},
      {"sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_tool_name(c.entry), c.want) << c.entry;
  EXPECT_EQ(normalize_tool_name("A" + std::string(127, 'b')), "A" + std::string(127, 'b'));
  EXPECT_EQ(normalize_tool_name("A" + std::string(128, 'b')), std::nullopt);
}

TEST(SettingsSummary, ToolNameListsSortUniqueAndBound) {
  EXPECT_EQ(tool_name_list(nullptr), std::nullopt);
  const auto object = base::parse_strict(R"({"Read":1})");
  EXPECT_EQ(tool_name_list(&*object), std::nullopt);
  const auto none = base::parse_strict(R"([7,"1x",null])");
  EXPECT_EQ(tool_name_list(&*none), Names{});
  base::Json many = base::Json::array();
  for (int i = 0; i < 300; ++i) many.push_back("T" + std::to_string(1000 + i));
  const auto list = tool_name_list(&many);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 200u);
  EXPECT_EQ(list->front(), "T1000");
  EXPECT_EQ(list->back(), "T1199");
}

TEST(SettingsSummary, CodexFacts) {
  struct Case {
    std::string_view toml;
    std::optional<std::string> auth;
    bool telemetry;
    bool hooks;
  };
  const std::vector<Case> cases = {
      {"forced_login_method = \"agent\"\npreferred_auth_method = \"apikey\"\n", "api_key", false, false},
      {"forced_login_method = \"chatgpt\"\npreferred_auth_method = \"apikey\"\n", "subscription", false, false},
      {"forced_login_method = \"api\"\n", "api_key", false, false},
      {"forced_login_method = 3\npreferred_auth_method = \"chatgpt\"\n", "subscription", false, false},
      {"preferred_auth_method = \"ApiKey\"\n", std::nullopt, false, false},
      {"notify = [\"notify-send\"]\n", std::nullopt, false, true},
      {"[hooks]\n", std::nullopt, false, true},
      {"[otel.exporter.otlp-http]\nendpoint = \"http://localhost:4318/v1/logs\"\n", std::nullopt, true, false},
      {"[otel.exporter.b]\nendpoint = \"http://127.0.0.1:1\"\n[otel.exporter.a]\nendpoint = \"https://remote.example.test\"\n",
       std::nullopt, false, false},
      {"[otel.exporter.a]\nprotocol = \"json\"\n[otel.exporter.b]\nendpoint = \"http://127.0.0.1:1\"\n", std::nullopt, true,
       false},
      {"[otel]\nexporter = \"otlp-http\"\n", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    const auto s = codex_settings_summary(c.toml);
    EXPECT_EQ(s.auth_method, c.auth) << c.toml;
    EXPECT_EQ(s.telemetry_configured, c.telemetry) << c.toml;
    EXPECT_EQ(s.hooks_configured, c.hooks) << c.toml;
    EXPECT_EQ(s.allowed_tools, std::nullopt);
    EXPECT_EQ(s.permission_mode_default, std::nullopt);
  }
  const auto facts = codex_settings_summary(
      "model = \"gpt-5\"\nsandbox_mode = \"workspace-write\"\napproval_policy = \"on-request\"\n");
  EXPECT_EQ(facts.default_model, "gpt-5");
  EXPECT_EQ(facts.sandbox_mode, "workspace-write");
  EXPECT_EQ(facts.approval_policy, "on-request");
  EXPECT_EQ(codex_settings_summary("= not toml"), AgentSettingsSummary{});
}

TEST(SettingsSummary, GeminiNestedPlacesWinOverLegacyMembers) {
  struct Case {
    std::string_view settings;
    std::optional<std::string> model, auth, mode, sandbox;
  };
  const std::vector<Case> cases = {
      {R"({"model":{"name":3}})", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {R"({"model":"gemini-2.5-pro"})", "gemini-2.5-pro", std::nullopt, std::nullopt, std::nullopt},
      {R"({"model":{"name":"flash"}})", "flash", std::nullopt, std::nullopt, std::nullopt},
      {R"({"security":{"auth":{"selectedType":"oauth-personal"}},"selectedAuthType":"gemini-api-key"})", std::nullopt,
       "subscription", std::nullopt, std::nullopt},
      {R"({"security":{"auth":{"selectedType":7}},"selectedAuthType":"gemini-api-key"})", std::nullopt, std::nullopt,
       std::nullopt, std::nullopt},
      {R"({"selectedAuthType":"USE_GEMINI"})", std::nullopt, "api_key", std::nullopt, std::nullopt},
      {R"({"selectedAuthType":"USE_VERTEX_AI"})", std::nullopt, "vertex", std::nullopt, std::nullopt},
      {R"({"selectedAuthType":"vertex-ai"})", std::nullopt, "vertex", std::nullopt, std::nullopt},
      {R"({"selectedAuthType":"login-with-google"})", std::nullopt, "subscription", std::nullopt, std::nullopt},
      {R"({"selectedAuthType":"cloud-shell"})", std::nullopt, "sso", std::nullopt, std::nullopt},
      {R"({"selectedAuthType":"compute-default-credentials"})", std::nullopt, "sso", std::nullopt, std::nullopt},
      {R"({"selectedAuthType":"Oauth-Personal"})", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {R"({"general":{"defaultApprovalMode":"auto_edit"},"approvalMode":"yolo"})", std::nullopt, std::nullopt, "auto_edit",
       std::nullopt},
      {R"({"approvalMode":"yolo"})", std::nullopt, std::nullopt, "yolo", std::nullopt},
      {R"({"tools":{"sandbox":true},"sandbox":"docker"})", std::nullopt, std::nullopt, std::nullopt, "enabled"},
      {R"({"sandbox":"docker"})", std::nullopt, std::nullopt, std::nullopt, "docker"},
      {R"({"sandbox":false})", std::nullopt, std::nullopt, std::nullopt, "disabled"},
      {R"({"tools":{"sandbox":1},"sandbox":"docker"})", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto s = gemini_settings_summary(c.settings);
    EXPECT_EQ(s.default_model, c.model) << c.settings;
    EXPECT_EQ(s.auth_method, c.auth) << c.settings;
    EXPECT_EQ(s.permission_mode_default, c.mode) << c.settings;
    EXPECT_EQ(s.sandbox_mode, c.sandbox) << c.settings;
    EXPECT_EQ(s.telemetry_configured, false) << c.settings;
    EXPECT_EQ(s.hooks_configured, false) << c.settings;
  }
  const auto lists = gemini_settings_summary(
      R"j({"tools":{"allowed":["run_shell_command(git)","read_file"],"exclude":"x"},"excludeTools":["web_fetch"],
          "allowedTools":["ignored"],"telemetry":{"otlpEndpoint":"http://localhost:4317"}})j");
  EXPECT_EQ(lists.allowed_tools, (Names{"read_file", "run_shell_command"}));
  EXPECT_EQ(lists.denied_tools, std::nullopt);
  EXPECT_EQ(lists.telemetry_configured, true);
  EXPECT_EQ(gemini_settings_summary(R"({"excludeTools":["web_fetch"]})").denied_tools, Names{"web_fetch"});
  EXPECT_EQ(gemini_settings_summary("{"), AgentSettingsSummary{});
}

TEST(SettingsSummary, MergeRules) {
  auto with = [](auto f) {
    AgentSettingsSummary s;
    f(s);
    return s;
  };
  const AgentSettingsSummary none;
  struct FlagCase {
    std::optional<bool> base, overlay, want;
  };
  const std::vector<FlagCase> flags = {
      {true, std::nullopt, true}, {true, false, true},         {false, std::nullopt, false}, {false, true, true},
      {false, false, false},      {std::nullopt, std::nullopt, std::nullopt}, {std::nullopt, false, false},
      {std::nullopt, true, true},
  };
  for (const FlagCase& c : flags) {
    const auto base = with([&](auto& s) { s.hooks_configured = c.base; s.telemetry_configured = c.base; });
    const auto overlay = with([&](auto& s) { s.hooks_configured = c.overlay; s.telemetry_configured = c.overlay; });
    const auto m = merge_settings_summaries(base, overlay);
    EXPECT_EQ(m.hooks_configured, c.want);
    EXPECT_EQ(m.telemetry_configured, c.want);
  }

  const auto user = with([](auto& s) {
    s.allowed_tools = Names{"Read"};
    s.default_model = "sonnet";
    s.auth_method = "subscription";
    s.enabled_mcpjson_servers = {"a", "b"};
  });
  EXPECT_EQ(merge_settings_summaries(user, none).allowed_tools, Names{"Read"});
  EXPECT_EQ(merge_settings_summaries(user, none).denied_tools, std::nullopt);
  EXPECT_EQ(merge_settings_summaries(none, with([](auto& s) { s.denied_tools = Names{}; })).denied_tools, Names{});
  const auto managed = with([](auto& s) {
    s.allowed_tools = Names{"Bash", "Read"};
    s.default_model = "opus";
    s.enabled_mcpjson_servers = {"b"};
  });
  const auto m = merge_settings_summaries(user, managed);
  EXPECT_EQ(m.allowed_tools, (Names{"Bash", "Read"}));
  EXPECT_EQ(m.default_model, "opus");
  EXPECT_EQ(m.auth_method, "subscription");
  EXPECT_EQ(m.enabled_mcpjson_servers, (Names{"a", "b", "b"}));

  // Merged lists are not cut to 200.
  auto big = [](int from) {
    AgentSettingsSummary s;
    s.allowed_tools = Names{};
    for (int i = 0; i < 200; ++i) s.allowed_tools->push_back("T" + std::to_string(from + i));
    return s;
  };
  EXPECT_EQ(merge_settings_summaries(big(1000), big(2000)).allowed_tools->size(), 400u);
}

TEST(SettingsSummary, WrittenInDeclaredOrder) {
  const auto s = claude_settings_summary(
      R"j({"env":{"CLAUDE_CODE_ENABLE_TELEMETRY":"1","OTEL_EXPORTER_OTLP_ENDPOINT":"http://127.0.0.1:4318"},
          "permissions":{"allow":["Read","Bash(git:*)","Bash(ls)",7,"1bad"],"defaultMode":"acceptEdits"},"model":"opus"})j",
      true);
  EXPECT_EQ(write_settings_summary(s),
            R"({"default_model":"opus","permission_mode_default":"acceptEdits","auth_method":"subscription",)"
            R"("allowed_tools":["Bash","Read"],"hooks_configured":false,"telemetry_configured":true})");
  EXPECT_EQ(write_settings_summary(AgentSettingsSummary{}), "{}");
}

}  // namespace
}  // namespace assets
