// The ports the program hands the hook bridge's frame handler and the OTLP receiver, built
// by the composition over a fixture HOME: they answer the accounts of the tools' own
// account files and the inventory's skill rows, not the empty defaults.
#include "app/agent/desktop/observer_ports.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "app/observe/inventory/asset_inventory.h"
#include "base/clock.h"

namespace {

namespace fs = std::filesystem;

// A temporary HOME with the signed-in accounts of Claude Code, Codex and Gemini CLI, set
// as the process's HOME for the test's length.
class AccountHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarvik-observers-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    for (const char* name : {"HOME", "XDG_DATA_HOME", "CLAUDE_CONFIG_DIR", "CODEX_HOME"}) {
      if (const char* v = std::getenv(name)) saved_[name] = v;
      ::unsetenv(name);
    }
    ::setenv("HOME", root_.c_str(), 1);
    write(".claude.json", claude("ann@corp.example"));
    // The id token's claims: {"sub":"sub-1","email":"cody@corp.example",
    // "https://api.openai.com/auth":{"chatgpt_account_id":"acct-1","chatgpt_plan_type":"plus"}}
    write(".codex/auth.json",
          R"({"tokens":{"id_token":"eyJhbGciOiJSUzI1NiJ9.)"
          "eyJzdWIiOiJzdWItMSIsImVtYWlsIjoiY29keUBjb3JwLmV4YW1wbGUiLCJodHRwczovL2FwaS5vcGVuYWkuY29tL2F1dGgiOnsiY2hh"
          "dGdwdF9hY2NvdW50X2lkIjoiYWNjdC0xIiwiY2hhdGdwdF9wbGFuX3R5cGUiOiJwbHVzIn19"
          R"(.c2ln"}})");
    write(".gemini/google_accounts.json", R"({"active":"Gem@Gmail.com","old":[]})");
  }
  void TearDown() override {
    ::unsetenv("HOME");
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    fs::remove_all(root_);
  }

  static std::string claude(const std::string& email) {
    return R"({"numStartups":1,"projects":{},"oauthAccount":{"accountUuid":"uuid-1","emailAddress":")" + email +
           R"(","organizationUuid":"org-1","organizationName":"Corp"}})";
  }
  void write(const fs::path& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << text;
  }

  fs::path root_;
  std::map<std::string, std::string> saved_;
};

struct ToolCase {
  const char* tool;
  std::optional<std::string> email;
};

const ToolCase kTools[] = {
    {"claude-code", "ann@corp.example"},
    {"codex-cli", "cody@corp.example"},
    {"gemini-cli", "Gem@Gmail.com"},
    {"copilot", std::nullopt},  // no account file
};

TEST_F(AccountHome, TheHookHandlerLooksEachToolsAccountUpInTheProfilesFiles) {
  desktop::ObserverPorts ports = desktop::observer_ports();
  ASSERT_TRUE(ports.hook_handler.load_ai_accounts);
  hook_bridge::FrameHandler handler(ports.hook_handler);
  for (const auto& c : kTools) EXPECT_EQ(handler.account_email_for_tool(c.tool), c.email) << c.tool;
}

TEST_F(AccountHome, TheOtlpReceiverIsGivenTheSameAccountsReadAfreshOnEachLoad) {
  desktop::ObserverPorts ports = desktop::observer_ports();
  base::FakeClock clock;
  auto receiver = otlp::default_ports(clock, ports.otlp_accounts);
  ASSERT_TRUE(receiver->load_ai_accounts);
  auto rows = receiver->load_ai_accounts();
  ASSERT_TRUE(rows);
  std::map<std::string, std::optional<std::string>> by_tool;
  for (const auto& r : *rows) by_tool[r.tool_slug] = r.email;
  for (const auto& c : kTools) {
    if (!c.email) {
      EXPECT_FALSE(by_tool.contains(c.tool)) << c.tool;
      continue;
    }
    EXPECT_EQ(by_tool[c.tool], c.email) << c.tool;
  }
  // A later load reads the files again: a new sign-in is seen without a restart.
  write(".claude.json", claude("bea@corp.example"));
  rows = receiver->load_ai_accounts();
  ASSERT_TRUE(rows);
  by_tool.clear();
  for (const auto& r : *rows) by_tool[r.tool_slug] = r.email;
  EXPECT_EQ(by_tool["claude-code"], "bea@corp.example");
}

TEST_F(AccountHome, TheHookHandlerReadsTheInventorysSkillRows) {
  const inventory::SkillCache before = inventory::skill_cache();
  inventory::SkillCache cache;
  cache.salt_kind = inventory::kSaltKindOrganisation;
  assets::SkillRow row;
  row.client = "claude-code";
  row.name = "pdf";
  row.source = "plugin";
  row.plugin_name = "docs";
  row.path_hash = "ab12";
  cache.rows.push_back(row);
  inventory::replace_skill_cache(cache);

  desktop::ObserverPorts ports = desktop::observer_ports();
  ASSERT_TRUE(ports.hook_handler.cached_inventory_rows);
  const hook_bridge::InventoryRows got = ports.hook_handler.cached_inventory_rows();
  inventory::replace_skill_cache(before);
  EXPECT_EQ(got.salt_kind, hook_bridge::kSaltOrg);
  ASSERT_EQ(got.rows.size(), 1u);
  EXPECT_EQ(got.rows[0].client, "claude-code");
  EXPECT_EQ(got.rows[0].name, "pdf");
  EXPECT_EQ(got.rows[0].source, "plugin");
  EXPECT_EQ(got.rows[0].plugin_name, "docs");
  EXPECT_EQ(got.rows[0].path_hash, "ab12");
}

}  // namespace
