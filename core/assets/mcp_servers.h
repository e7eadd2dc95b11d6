// MCP server records: one uniform, privacy-reduced `McpServerRow` per server entry of an
// AI tool's configuration. The producers here parse a configuration text (JSON, Claude
// Code's `.claude.json`, TOML) and normalise every entry: the launch command reduced to its
// file name, the package or container image a launcher runs, the URL reduced to its host,
// the names (never the values) of environment variables, transport and authentication
// classified, a known vendor attributed and risk flags raised. Apart from the package
// name, nothing of an entry's arguments, environment values, header values or full URL is
// kept. All functions are pure: they read no files and keep no state.
//
// The rows feed the device snapshot's `mcp_servers` section (the asset scan); the
// configuration scan behind `get_inventory` has its own, smaller entries in
// core/inventory/mcp_entries.h. The installed-plugin registry reader is plugins.h.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/toml.h"
#include "core/rdl/path_salt.h"

namespace assets {

inline constexpr std::size_t kMaxMcpText = 128;

struct McpServerTool {
  std::string name;
  bool operator==(const McpServerTool&) const = default;
};

struct McpServerRow {
  std::string client;
  std::string scope;
  std::string name;
  std::optional<std::string> transport;
  std::optional<std::string> command;
  std::optional<std::string> package;
  std::optional<std::string> url_host;
  std::optional<std::string> auth_type;
  std::vector<std::string> env_keys;
  std::optional<std::string> project_hash;
  std::optional<bool> enabled;
  std::optional<std::string> catalog_vendor;
  std::optional<std::string> plugin_name;
  std::vector<std::string> risk_flags;
  std::vector<McpServerTool> tools;
  std::optional<std::string> tools_exactness;
  bool operator==(const McpServerRow&) const = default;
};

// Copied into every row of one source.
struct McpSourceContext {
  std::string client;
  std::string scope;
  std::optional<std::string> project_path;
  std::optional<std::string> plugin_name;
};

// Whether the tool has the named server switched on: true, false or unknown.
using EnabledRule = std::function<std::optional<bool>(std::string_view name)>;

struct ExtensionManifestSummary {
  std::string name;
  std::optional<std::string> version;
  bool has_mcp = false;
};

// A vendor table row: a package text or a host domain, and its vendor label.
struct VendorRow {
  std::string_view text;
  std::string_view vendor;
};
std::span<const VendorRow> package_vendor_table();  // 13 rows, matched by "contains"
std::span<const VendorRow> host_vendor_table();     // 11 rows, matched by domain or "." suffix

// The rows of a JSON configuration: the objects under `mcpServers`, `servers`,
// `context_servers` and `/mcp/servers`, in this order. A text that is not strict JSON
// gives none.
std::vector<McpServerRow> mcp_rows_from_json(std::string_view text, const McpSourceContext& context,
                                             const path_salt::PathSalt& salt, const EnabledRule& rule);

// The rows of Claude Code's `.claude.json` (whole or reduced): the top-level servers
// (scope "user", enabled unknown), then each project's (scope "local", enabled false when
// named in the project's `disabledMcpServers`, else true), projects in key order.
std::vector<McpServerRow> mcp_rows_from_claude_config(std::string_view text, const path_salt::PathSalt& salt);

// The rows of the TOML table `mcp_servers`; `enabled` is the entry's own boolean.
std::vector<McpServerRow> mcp_rows_from_toml(std::string_view client, std::string_view scope, std::string_view text,
                                             const path_salt::PathSalt& salt);
// mcp_rows_from_toml with client "codex-cli".
std::vector<McpServerRow> codex_mcp_rows(std::string_view scope, std::string_view text, const path_salt::PathSalt& salt);

std::optional<ExtensionManifestSummary> summarize_extension_manifest(std::string_view text);

// The per-map loops of the readers: one row per member whose value is an object (a table).
std::vector<McpServerRow> mcp_rows_from_object(const base::Json& object, const McpSourceContext& context,
                                               const path_salt::PathSalt& salt, const EnabledRule& rule);
std::vector<McpServerRow> mcp_rows_from_toml_table(const std::vector<base::toml::Entry>& table,
                                                   const McpSourceContext& context, const path_salt::PathSalt& salt);

// One entry (a JSON object) as a row. Never fails.
McpServerRow normalize_mcp_server(const McpSourceContext& context, std::string_view name, const base::Json& entry,
                                  const path_salt::PathSalt& salt, std::optional<bool> enabled);

// The package or image a known launcher command runs, cut to 128 characters.
std::optional<std::string> package_from_command(std::string_view command, const std::vector<std::string>& args);
// From the second argument on, the first that is empty or does not begin with "-".
std::optional<std::string> first_operand_after_subcommand(const std::vector<std::string>& args);
// The text after the last "/" or "\", a trailing ".exe" (any case) removed when more is left.
std::string command_basename(std::string_view path);
// The lower-case host of a URL text: after "://", before any path, query or fragment,
// without user information and port.
std::optional<std::string> url_host(std::string_view url);
// True when the attribute scrubber finds something to redact in `text`.
bool text_has_secret(std::string_view text);
// True when the package names a fixed version.
bool is_pinned_package(std::string_view package);

// The JSON form: members in the row's order, absent values and empty lists left out.
std::string write_mcp_server_row(const McpServerRow& row);
void write_tools_field(std::string& out, const std::vector<McpServerTool>& tools);
void write_mcp_server_tool(std::string& out, const McpServerTool& tool);

}  // namespace assets
