#include "app/observe/installed/accounts.h"

#include <gtest/gtest.h>

#include "core/identity/identity.h"
#include "core/inventory/test_tree.h"

namespace cli_scan {
namespace {

using inventory::testing::TempTree;

const std::string kSalt(64, 'e');

AccountSources sources_of(const TempTree& t) {
  AccountSources s;
  s.profile = t / "home";
  s.local_app_data = t / "home/.local/share";
  s.application_folders = {t / "Applications", t / "home/Applications"};
  return s;
}

std::vector<std::string> tools_of(const std::vector<AccountRecord>& v) {
  std::vector<std::string> out;
  for (const auto& r : v) out.push_back(r.tool + "/" + r.source);
  return out;
}

// {"sub":"s-1"} as an identity token.
constexpr const char* kAuth = R"({"tokens":{"id_token":"h.eyJzdWIiOiJzLTEifQ.s"}})";

TEST(DiscoverAccounts, FilesAndOrder) {
  TempTree t;
  EXPECT_TRUE(discover_ai_accounts(sources_of(t), kSalt).empty());
  t.write("home/.claude.json", R"({"projects":{},"oauthAccount":{"accountUuid":"u-1","emailAddress":"a@b.c"}})");
  t.write("home/.codex/auth.json", kAuth);
  t.write("home/.gemini/google_accounts.json", R"({"active":"g@gmail.com"})");
  t.write("home/.config/github-copilot/apps.json", R"({"github.com:1":{"user":"octo"}})");
  const auto v = discover_ai_accounts(sources_of(t), kSalt);
  EXPECT_EQ(tools_of(v), (std::vector<std::string>{"claude-code/claude-config", "codex-cli/codex-id-token",
                                                    "copilot/copilot-apps-json", "gemini-cli/gemini-google-accounts"}));
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
}

TEST(DiscoverAccounts, EnvironmentFoldersAndLinks) {
  TempTree t;
  t.write("claude-dir/.claude.json", R"({"oauthAccount":{"accountUuid":"from-env"}})");
  t.write("home/.claude.json", R"({"oauthAccount":{"accountUuid":"from-home"}})");
  t.write("codex-home/auth.json", kAuth);
  // A dotfile manager's link to the real file is followed.
  t.write("dotfiles/google_accounts.json", R"({"active":"g@gmail.com"})");
  t.folder("home/.gemini");
  std::filesystem::create_symlink(t / "dotfiles/google_accounts.json", t / "home/.gemini/google_accounts.json");
  auto s = sources_of(t);
  s.claude_config_dir = t / "claude-dir";
  s.codex_home = t / "codex-home";
  const auto v = discover_ai_accounts(s, kSalt);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].account_key, identity::tool_account_key(kSalt, "claude-code", "from-env"));
  EXPECT_EQ(v[1].tool, "codex-cli");
  EXPECT_EQ(v[2].tool, "gemini-cli");

  const auto env = [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "CLAUDE_CONFIG_DIR") return std::string("relative/dir");
    if (std::string_view(name) == "CODEX_HOME") return (t / "codex-home").string();
    return std::nullopt;
  };
  const auto from_env = account_sources(t / "home", env);
  EXPECT_EQ(from_env.claude_config_dir, std::nullopt);
  EXPECT_EQ(from_env.codex_home, t / "codex-home");
  EXPECT_EQ(from_env.application_folders, (std::vector<std::filesystem::path>{"/Applications", t / "home/Applications"}));
}

TEST(DiscoverAccounts, CopilotCandidates) {
  TempTree t;
  t.write("home/.config/github-copilot/apps.json", R"({"github.com:1":{"user":"second"}})");
  // Unreadable (too large) first candidate: the second is used.
  t.write("home/.local/share/github-copilot/apps.json", std::string(8'388'609, ' '));
  auto v = discover_ai_accounts(sources_of(t), kSalt);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].account_key, identity::tool_account_key(kSalt, "copilot", "github.com:second"));
  // A readable first candidate ends the search, even with no records.
  t.write("home/.local/share/github-copilot/apps.json", "{}");
  EXPECT_TRUE(discover_ai_accounts(sources_of(t), kSalt).empty());
}

TEST(DiscoverAccounts, ChatgptDesktopApp) {
  TempTree t;
  t.write("home/.codex/auth.json", kAuth);
  EXPECT_FALSE(chatgpt_desktop_present(sources_of(t).application_folders));
  t.write("home/Applications/ChatGPT.app/Contents/Info.plist",
          "<plist><dict><key>CFBundleIdentifier</key><string>com.openai.chat</string></dict></plist>");
  EXPECT_FALSE(chatgpt_desktop_present(sources_of(t).application_folders));
  t.write("home/Applications/ChatGPT.app/Contents/Info.plist",
          "<plist><dict><key>CFBundleIdentifier</key><string>com.openai.codex</string></dict></plist>");
  EXPECT_TRUE(chatgpt_desktop_present(sources_of(t).application_folders));
  const auto v = discover_ai_accounts(sources_of(t), kSalt);
  EXPECT_EQ(tools_of(v), (std::vector<std::string>{"chatgpt/codex-id-token", "codex-cli/codex-id-token"}));
  EXPECT_NE(v[0].account_key, v[1].account_key);
  std::filesystem::remove_all(t / "home/Applications");
  t.folder("Applications/Codex.app");
  EXPECT_TRUE(chatgpt_desktop_present(sources_of(t).application_folders));
}

}  // namespace
}  // namespace cli_scan
