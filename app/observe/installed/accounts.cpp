#include "app/observe/installed/accounts.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/identity/account_salt.h"
#include "core/inventory/claude_config.h"
#include "core/inventory/readers.h"
#include "platform/identity.h"
#include "platform/known_folders.h"
#include "platform/read_file.h"

namespace cli_scan {
namespace {

std::optional<fs::path> absolute_dir(const EnvLookup& env, const char* name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  fs::path p(*v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace

AccountSources account_sources(const fs::path& profile, const EnvLookup& env_in) {
  const EnvLookup env = env_in ? env_in : [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  AccountSources s;
  s.profile = profile;
  s.local_app_data = platform::windows::util::known_folder_path(platform::windows::util::KnownFolder::local_app_data);
  s.claude_config_dir = absolute_dir(env, "CLAUDE_CONFIG_DIR");
  s.codex_home = absolute_dir(env, "CODEX_HOME");
  s.application_folders = {fs::path("/Applications"), profile / "Applications"};
  return s;
}

bool chatgpt_desktop_present(const std::vector<fs::path>& application_folders) {
  for (const auto& folder : application_folders) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(folder / "Codex.app", ec))) return true;
    const auto bytes = platform::read_file_bounded(folder / "ChatGPT.app" / "Contents" / "Info.plist",
                                                   identity::kMaxPlistBytes, platform::Follow::links,
                                                   platform::Require::regular_file);
    if (bytes && identity::plist_bundle_id_is(*bytes, identity::kChatgptBundleId)) return true;
  }
  return false;
}

std::vector<AccountRecord> discover_ai_accounts(const AccountSources& sources, std::string_view salt) {
  std::vector<AccountRecord> out;
  const bool desktop = chatgpt_desktop_present(sources.application_folders);

  const fs::path claude = sources.claude_config_dir.value_or(sources.profile) / ".claude.json";
  const auto config = inventory::read_claude_config(claude);
  if (config.outcome == inventory::ClaudeConfigRead::Outcome::reduced) {
    if (auto r = identity::claude_code_account(salt, config.text)) out.push_back(std::move(*r));
  }

  const fs::path codex = sources.codex_home ? *sources.codex_home / "auth.json" : sources.profile / ".codex" / "auth.json";
  if (auto text = inventory::read_small_file(codex)) {
    if (auto r = identity::codex_cli_account(salt, *text)) out.push_back(std::move(*r));
    if (desktop) {
      if (auto r = identity::chatgpt_desktop_account(salt, *text)) out.push_back(std::move(*r));
    }
  }

  if (auto text = inventory::read_small_file(sources.profile / ".gemini" / "google_accounts.json")) {
    if (auto r = identity::gemini_cli_account(salt, *text)) out.push_back(std::move(*r));
  }

  std::vector<fs::path> copilot;
  if (sources.local_app_data) copilot.push_back(*sources.local_app_data / "github-copilot" / "apps.json");
  copilot.push_back(sources.profile / ".config" / "github-copilot" / "apps.json");
  for (const auto& candidate : copilot) {
    auto text = inventory::read_small_file(candidate);
    if (!text) continue;
    for (auto& r : identity::copilot_account(salt, *text)) out.push_back(std::move(r));
    break;
  }

  std::stable_sort(out.begin(), out.end());
  return out;
}

std::vector<AccountRecord> discover_ai_accounts(const fs::path& profile, std::string_view salt) {
  return discover_ai_accounts(account_sources(profile), salt);
}

std::optional<std::vector<AccountRecord>> load_ai_accounts() {
  const auto profile = platform::windows::util::known_folder_path(platform::windows::util::KnownFolder::profile);
  if (!profile) return std::nullopt;
  const auto state = app_identity::local_state_dir();
  if (!state) return std::nullopt;
  const auto salt = account_salt::load_or_create(*state);
  if (!salt) return std::nullopt;
  return discover_ai_accounts(*profile, *salt);
}

}  // namespace cli_scan
