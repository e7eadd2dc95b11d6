// Settings summaries: the configuration facts of Claude Code (JSON settings), Codex (TOML)
// and Gemini (JSON settings) reduced to kinds and switches. A credential becomes the kind
// of sign-in it implies, an exporter endpoint a yes or no on whether it points to this
// machine; no value, key or URL leaves these functions.
//
// Each tool has a per-user file and a machine-wide file; the scan summarises both and
// merges them with the machine-wide summary winning. The merged summary feeds the tool's
// installation record (runtime_rows.h); Claude Code's `.mcp.json` name lists feed the
// enabled flag of project MCP servers (mcp_servers.h). All functions are pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace assets {

inline constexpr std::size_t kMaxSettingsText = 128;
inline constexpr std::size_t kMaxToolNames = 200;

struct AgentSettingsSummary {
  std::vector<std::string> enabled_mcpjson_servers;
  std::vector<std::string> disabled_mcpjson_servers;
  std::optional<std::string> default_model;
  std::optional<std::string> permission_mode_default;
  std::optional<std::string> sandbox_mode;
  std::optional<std::string> approval_policy;
  std::optional<std::string> auth_method;
  std::optional<std::vector<std::string>> allowed_tools;
  std::optional<std::vector<std::string>> denied_tools;
  std::optional<bool> hooks_configured;
  std::optional<bool> telemetry_configured;
  bool operator==(const AgentSettingsSummary&) const = default;
};

// Claude Code's settings text; `has_oauth_account` says whether `.claude.json` holds a
// signed-in account. A text that is not JSON gives the empty summary.
AgentSettingsSummary claude_settings_summary(std::string_view text, bool has_oauth_account);
// Codex's `config.toml` text. A text that is not TOML gives the empty summary.
AgentSettingsSummary codex_settings_summary(std::string_view text);
// Gemini's settings text. A text that is not JSON gives the empty summary.
AgentSettingsSummary gemini_settings_summary(std::string_view text);

// `overlay` (the machine-wide file) over `base` (the user's file).
AgentSettingsSummary merge_settings_summaries(const AgentSettingsSummary& base, const AgentSettingsSummary& overlay);

// The tool names of a permission list: absent unless `value` is an array; string elements
// normalised, refused ones and other elements skipped, sorted by bytes, unique, at most 200.
std::optional<std::vector<std::string>> tool_name_list(const base::Json* value);
// The tool name of one permission entry: the text before "(", trimmed, when it is a letter
// followed by at most 127 letters, digits, "_", "." or "-" and holds no secret.
std::optional<std::string> normalize_tool_name(std::string_view entry);
// True when the URL's host is localhost, 127.0.0.1 or [::1].
bool is_loopback_endpoint(std::string_view url);

// True for the boolean true and the strings "true" and "1" (exact).
bool is_truthy(const base::Json* value);

// The value reached from `root` through object members named by `path`; nullptr when a
// step is missing or not an object.
const base::Json* member_at(const base::Json& root, std::initializer_list<std::string_view> path);

// The JSON form of a summary, members in declared order, absent ones left out (the name
// lists too when empty; the tool lists written when present, also when empty).
std::string write_settings_summary(const AgentSettingsSummary& summary);

}  // namespace assets
