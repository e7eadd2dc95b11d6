// The AI tools' signed-in accounts of the current user: finds the account files the tools
// keep in the user's folders and runs the readers of core/identity/accounts.h over them.
// On this platform the files are `.claude.json` in the profile folder (or in
// $CLAUDE_CONFIG_DIR when that is absolute), `.codex/auth.json` (or `auth.json` in an
// absolute $CODEX_HOME), `.gemini/google_accounts.json`, and Copilot's `apps.json` in
// `github-copilot` below the local application data folder, else below `.config`.
// Account files may be symbolic links (dotfile managers link them): links are followed
// to a regular file. Nothing is logged; an unreadable file only means fewer records.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/identity/accounts.h"

namespace cli_scan {

namespace fs = std::filesystem;

using identity::AccountRecord;

// Reads one environment variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Where the account files are looked for.
struct AccountSources {
  fs::path profile;
  std::optional<fs::path> local_app_data;
  std::optional<fs::path> claude_config_dir;  // $CLAUDE_CONFIG_DIR when absolute
  std::optional<fs::path> codex_home;         // $CODEX_HOME when absolute
  // The application folders where the ChatGPT desktop app is looked for: "/Applications",
  // then "Applications" in the profile folder.
  std::vector<fs::path> application_folders;
};

// The sources for `profile` with the process's known folders and environment (or `env`).
AccountSources account_sources(const fs::path& profile, const EnvLookup& env = {});

// Whether the ChatGPT desktop app (with its Codex bundle) is in one of the folders.
bool chatgpt_desktop_present(const std::vector<fs::path>& application_folders);

// Every record the files give, sorted in the derived order.
std::vector<AccountRecord> discover_ai_accounts(const AccountSources& sources, std::string_view salt);
std::vector<AccountRecord> discover_ai_accounts(const fs::path& profile, std::string_view salt);

// discover_ai_accounts for the current user with the salt of the state folder; none when
// the profile folder, the state folder or the salt is unavailable.
std::optional<std::vector<AccountRecord>> load_ai_accounts();

}  // namespace cli_scan
