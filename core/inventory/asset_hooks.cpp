// Steps 8 to 11 of the asset scan: hooks, user skills, Claude Code plugins and Gemini
// extensions (asset_scan.h).
#include <algorithm>
#include <system_error>

#include "base/json.h"
#include "core/inventory/asset_steps.h"
#include "core/inventory/plugin_scan.h"
#include "core/inventory/readers.h"
#include "core/inventory/skill_scan.h"

namespace inventory::steps {
namespace {

constexpr std::size_t kMaxGrokHookFiles = 50;

void add_hooks_member(ScanState& s, const std::optional<std::string>& text, std::string_view client,
                      std::string_view source) {
  if (!text) return;
  const auto doc = base::parse_strict(*text);
  if (!doc) return;
  if (const base::Json* hooks = base::find_member(*doc, "hooks"))
    append(s.rows.hooks, assets::hook_rows_from_settings(client, source, std::nullopt, *hooks));
}

void add_hooks_member(ScanState& s, const fs::path& file, std::string_view client, std::string_view source) {
  const auto doc = read_json_file(file);
  if (!doc) return;
  if (const base::Json* hooks = base::find_member(*doc, "hooks"))
    append(s.rows.hooks, assets::hook_rows_from_settings(client, source, std::nullopt, *hooks));
}

void add_hooks_file(ScanState& s, const fs::path& file) {
  const auto doc = read_json_file(file);
  if (doc) append(s.rows.hooks, assets::hook_rows_from_settings("cursor", "user", std::nullopt, hooks_root(*doc)));
}

bool has_json_extension(const fs::path& path) {
  std::string ext = path.extension().native();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".json";
}

void hooks(ScanState& s) {
  add_hooks_member(s, s.claude_user_settings, "claude-code", "user");
  add_hooks_member(s, s.claude_managed_settings, "claude-code", "managed");
  for (const fs::path& folder : s.projects) {
    add_hooks_member(s, folder / ".claude" / "settings.json", "claude-code", "project");
    add_hooks_member(s, folder / ".claude" / "settings.local.json", "claude-code", "project");
    append(s.rows.skills, skill_rows("claude-code", "project", {}, s.salt, folder / ".claude" / "skills"));
  }
  add_hooks_member(s, s.gemini_user_settings, "gemini-cli", "user");
  add_hooks_member(s, s.gemini_managed_settings, "gemini-cli", "managed");
  if (s.codex_user_config)
    if (auto notify = assets::codex_notify_hook(*s.codex_user_config)) s.rows.hooks.push_back(std::move(*notify));
  add_hooks_file(s, s.home / ".cursor" / "hooks.json");
  std::size_t taken = 0;
  for (const fs::path& entry : list_dir_sorted(s.home / ".grok" / "hooks")) {
    if (taken == kMaxGrokHookFiles) break;
    std::error_code ec;
    if (!has_json_extension(entry) || !fs::is_regular_file(entry, ec)) continue;
    ++taken;
    add_hooks_file(s, entry);
  }
}

void add_plugin_assets(ScanState& s, PluginAssets assets) {
  append(s.rows.plugins, std::move(assets.plugins));
  append(s.rows.hooks, std::move(assets.hooks));
  append(s.rows.mcp_servers, std::move(assets.mcp_servers));
  append(s.rows.skills, std::move(assets.skills));
}

}  // namespace

void hooks_skills_plugins(ScanState& s) {
  hooks(s);
  append(s.rows.skills, skill_rows("claude-code", "user", {}, s.salt, s.home / ".claude" / "skills"));
  append(s.rows.skills, skill_rows("codex-cli", "user", {}, s.salt, s.home / ".codex" / "skills"));
  add_plugin_assets(s, claude_plugin_assets(s.home / ".claude" / "plugins", s.claude_user_settings, s.salt));
  add_plugin_assets(s, gemini_extension_assets(s.home / ".gemini" / "extensions", s.salt));
}

}  // namespace inventory::steps
