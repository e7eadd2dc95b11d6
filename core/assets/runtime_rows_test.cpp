#include "core/assets/runtime_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace assets {
namespace {

TEST(RuntimeRow, HomeRelativePathTable) {
  struct Case {
    std::string_view path, profile, want;
  };
  const std::vector<Case> cases = {
      {"/home/dev/bin/claude", "/home/dev/", "~/bin/claude"},
      {"/home/dev/bin/claude", "/home/dev///", "~/bin/claude"},
      {"/home/dev/x", "/home/dev", "~/x"},
      {"/home/dev", "/home/dev", "~"},
      {"/home/dev/", "/home/dev", "~/"},
      {"/home/devx", "/home/dev", "~"},
      {"/home/devx/tool", "/home/dev", "~/tool"},
      {"/Users/dev/.local/bin/claude", "/Users/dev", "~/.local/bin/claude"},
      {"/srv/dev/x", "/srv/dev", "~/x"},
      {"/srv/devx", "/srv/dev", "/srv/devx"},
      {"/Home/dev/x", "/srv/dev", "/Home/dev/x"},
      {"/usr/local/bin/codex", "/home/dev", "/usr/local/bin/codex"},
      {"C:/Tools/claude.exe", "C:/Users/dev", "C:/Tools/claude.exe"},
      {"C:/Users/dev/bin/claude.exe", "C:/Users/dev", "~/bin/claude.exe"},
      {"/x", "", "/x"},
      {"/x", "/", "/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(home_relative_path(c.path, c.profile), c.want) << c.path << " " << c.profile;
}

// The table as the tools' installers place programs on macOS.
TEST(RuntimeRow, InstallMethodMacosTable) {
  struct Case {
    std::string_view path;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"~/.claude/local/claude", "native"},
      {"~/Library/pnpm/node_modules/x/cli.js", "npm"},
      {"/usr/local/bin/codex", "brew"},
      {"/opt/homebrew/bin/gemini", "brew"},
      {"/usr/local/Cellar/gemini-cli/0.1/bin/gemini", "brew"},
      {"/Volumes/x/Homebrew/bin/codex", "brew"},
      {"/Applications/Claude.app/Contents/MacOS/claude", "app"},
      {"~/.nvm/versions/node/v22/lib/Tool.app/x", "npm"},
      {"~/.npm-global/bin/codex", "npm"},
      {"~/.volta/bin/claude", "npm"},
      {"~/.bun/bin/claude", "npm"},
      {"~/.local/bin/claude", "native"},
      {"~/.cursor/bin/cursor-agent", "native"},
      {"~/.codex/bin/codex", "native"},
      {"~/.gemini/bin/gemini", "native"},
      {"C:/Tools/claude.exe", std::nullopt},
      {"/usr/bin/claude", std::nullopt},
      {"~/.Local/bin/claude", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(install_method_macos(c.path), c.want) << c.path;
}

TEST(RuntimeRow, InstallMethodLinuxTable) {
  struct Case {
    std::string_view path;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"/usr/local/bin/codex", std::nullopt},
      {"/usr/local/lib/node_modules/@openai/codex/bin/codex.js", "npm"},
      {"/home/linuxbrew/.linuxbrew/bin/gemini", "brew"},
      {"~/.linuxbrew/bin/gemini", "brew"},
      {"/opt/homebrew/bin/gemini", "brew"},
      {"~/.local/bin/claude", "native"},
      {"~/.local/share/claude/versions/2.0.14", "native"},
      {"~/.npm-global/bin/codex", "npm"},
      {"/usr/bin/claude", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(install_method(c.path), c.want) << c.path;
}

TEST(RuntimeRow, VersionTextTable) {
  struct Case {
    std::string_view output;
    std::optional<std::string> want;
  };
  const std::string long_piece = "1." + std::string(298, '9');
  const std::vector<Case> cases = {
      {"2.0.14 (Claude Code)\n", "2.0.14"},
      {"codex-cli 0.46.0\n", "0.46.0"},
      {"v3.1.2", "3.1.2"},
      {"tool vv3.1", "3.1"},
      {"claude 1.0\n2.0.1\n", "1.0"},
      {"claude\n2.0.1\n", std::nullopt},
      {"1.2.3\r\n", "1.2.3"},
      {"x\t 0.1-beta.2", "0.1-beta.2"},
      {"version 7", std::nullopt},
      {"v", std::nullopt},
      {"", std::nullopt},
      {"\n1.0", std::nullopt},
      {"v.1 2.x", "2.x"},
      {"1. 2", std::nullopt},  // a bare number that ends a sentence
      {"GitHub Copilot CLI 1.0.102.\n", "1.0.102"},
      {"tool 2.1.0, build 7", "2.1.0"},
      {"Version 0.3.1-rc.1!", "0.3.1-rc.1"},
      {"1.2...", "1.2"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_version_text(c.output), c.want) << c.output;
  EXPECT_EQ(parse_version_text(long_piece), long_piece.substr(0, 128));
}

TEST(RuntimeRow, CursorInstallTest) {
  struct Case {
    std::string_view file;
    std::optional<std::string_view> product, publisher;
    bool want;
  };
  const std::vector<Case> cases = {
      {"Cursor.app", std::nullopt, std::nullopt, true},
      {"cursor.app", std::nullopt, std::nullopt, false},
      {"Cursor", std::nullopt, std::nullopt, false},
      {"x", "com.todesktop.230313mzl4w4u92", "VDXQ22DGB9", true},
      {"x", "com.todesktop.230313mzl4w4u92", std::nullopt, false},
      {"x", "com.todesktop.230313mzl4w4u92", "Anysphere, Inc.", false},
      {"x", "Cursor", "Anysphere, Inc.", false},
      {"x", "com.anthropic.claudefordesktop", "Q6L2SF6YDW", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_cursor_install(c.file, c.product, c.publisher), c.want) << c.file << " " << c.product.value_or("-");
}

TEST(RuntimeRow, LinuxCursorInstallTest) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"/usr/share/cursor/cursor", true},
      {"/opt/Cursor/cursor", true},
      {"/home/u/Applications/Cursor-1.2.4-x86_64.AppImage", true},
      {"/opt/cursor-0.45.AppImage", true},
      {"/home/u/.local/bin/Cursor.AppImage", true},
      {"/usr/bin/cursor", false},                       // the .deb's command-line link
      {"/usr/share/cursor/cursor-tunnel", false},
      {"/usr/share/cursor/Cursor", false},
      {"/opt/Cursor/bin/cursor", false},
      {"/home/u/Applications/Cursorx.AppImage", false},
      {"/home/u/Applications/Cursor-.AppImage", false},
      {"/home/u/Applications/Cursor-1.2.4.appimage", false},
      {"/home/u/Applications/Editor-1.0.AppImage", false},
      {"cursor", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(is_linux_cursor_install(path), want) << path;
  EXPECT_EQ(appimage_version("Cursor-1.2.4-x86_64.AppImage"), "1.2.4");
  EXPECT_EQ(appimage_version("cursor-0.45.AppImage"), "0.45");
  EXPECT_EQ(appimage_version("Cursor.AppImage"), std::nullopt);
  EXPECT_EQ(appimage_version("Cursor-latest-x86_64.AppImage"), std::nullopt);
  EXPECT_EQ(appimage_version("Cursor-7-x86_64.AppImage"), std::nullopt);
}

TEST(RuntimeRow, WriterTable) {
  AgentSettingsSummary summary;
  summary.telemetry_configured = true;
  summary.hooks_configured = false;
  summary.permission_mode_default = "acceptEdits";
  summary.sandbox_mode = "enabled";
  summary.approval_policy = "never";
  summary.auth_method = "api_key";
  summary.default_model = "o\"pus";
  summary.allowed_tools = std::vector<std::string>{};
  summary.denied_tools = std::vector<std::string>{"Bash"};
  RuntimeRow full = new_runtime_row("claude-code", "~/.local/bin/claude", summary);
  full.version = "2.0.14";
  full.config_paths = {"~/.claude.json", "~/.claude/settings.json"};
  full.managed_settings_sha256 = std::string(64, 'a');
  struct Case {
    RuntimeRow row;
    std::string want;
  };
  const std::vector<Case> cases = {
      {new_runtime_row("copilot-cli", "/usr/bin/copilot", AgentSettingsSummary{}),
       R"({"runtime":"copilot-cli","binary_path":"/usr/bin/copilot"})"},
      {new_runtime_row("codex-cli", "~/.codex/bin/codex", AgentSettingsSummary{}),
       R"({"runtime":"codex-cli","install_method":"native","binary_path":"~/.codex/bin/codex"})"},
      {full,
       R"({"runtime":"claude-code","version":"2.0.14","install_method":"native","binary_path":"~/.local/bin/claude",)"
       R"("config_paths":["~/.claude.json","~/.claude/settings.json"],"telemetry_configured":true,)"
       R"("hooks_configured":false,"managed_settings_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
       R"("permission_mode_default":"acceptEdits","sandbox_mode":"enabled","approval_policy":"never",)"
       R"("auth_method":"api_key","default_model":"o\"pus","allowed_tools":[],"denied_tools":["Bash"]})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_runtime_row(c.row), c.want);
    EXPECT_TRUE(base::parse_strict(write_runtime_row(c.row))) << c.want;
  }
}

}  // namespace
}  // namespace assets
