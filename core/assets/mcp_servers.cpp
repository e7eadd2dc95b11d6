// The readers of MCP server sources (JSON, `.claude.json`, TOML, extension manifests) and
// the JSON form of a row. Normalising one entry is mcp_normalize.cpp.
#include "core/assets/mcp_servers.h"

#include <set>

#include "core/assets/text.h"

namespace assets {
namespace {

using base::Json;

void append_string(std::string& out, std::string_view s) { out += base::dump_compact(Json(std::string(s))); }

void append_key(std::string& out, std::string_view key) {
  out += ',';
  append_string(out, key);
  out += ':';
}

void append_optional(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  if (!value) return;
  append_key(out, key);
  append_string(out, *value);
}

void append_list(std::string& out, std::string_view key, const std::vector<std::string>& values) {
  if (values.empty()) return;
  append_key(out, key);
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    append_string(out, values[i]);
  }
  out += ']';
}

}  // namespace

std::vector<McpServerRow> mcp_rows_from_object(const Json& object, const McpSourceContext& context,
                                               const path_salt::PathSalt& salt, const EnabledRule& rule) {
  std::vector<McpServerRow> rows;
  if (!object.is_object()) return rows;
  for (const auto& [key, value] : object.items()) {
    if (!value.is_object()) continue;
    const std::optional<bool> enabled = rule ? rule(key) : std::nullopt;
    rows.push_back(normalize_mcp_server(context, key, value, salt, enabled));
  }
  return rows;
}

std::vector<McpServerRow> mcp_rows_from_json(std::string_view text, const McpSourceContext& context,
                                             const path_salt::PathSalt& salt, const EnabledRule& rule) {
  std::vector<McpServerRow> rows;
  auto doc = base::parse_strict(text);
  if (!doc) return rows;
  const Json* mcp = base::find_member(*doc, "mcp");
  const Json* sources[] = {base::find_member(*doc, "mcpServers"), base::find_member(*doc, "servers"),
                           base::find_member(*doc, "context_servers"),
                           mcp ? base::find_member(*mcp, "servers") : nullptr};
  for (const Json* source : sources) {
    if (!source || !source->is_object()) continue;
    auto more = mcp_rows_from_object(*source, context, salt, rule);
    rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return rows;
}

std::vector<McpServerRow> mcp_rows_from_claude_config(std::string_view text, const path_salt::PathSalt& salt) {
  std::vector<McpServerRow> rows;
  auto doc = base::parse_strict(text);
  if (!doc) return rows;
  if (const Json* servers = base::find_member(*doc, "mcpServers")) {
    rows = mcp_rows_from_object(*servers, McpSourceContext{"claude-code", "user", {}, {}}, salt, {});
  }
  const Json* projects = base::find_member(*doc, "projects");
  if (!projects || !projects->is_object()) return rows;
  for (const auto& [path, project] : projects->items()) {
    const Json* servers = base::find_member(project, "mcpServers");
    if (!servers) continue;
    std::set<std::string, std::less<>> disabled;
    if (const Json* d = base::find_member(project, "disabledMcpServers"); d && d->is_array()) {
      for (const Json& v : *d) {
        if (v.is_string()) disabled.insert(v.get<std::string>());
      }
    }
    const EnabledRule rule = [&disabled](std::string_view name) -> std::optional<bool> {
      return !disabled.contains(name);
    };
    auto more = mcp_rows_from_object(*servers, McpSourceContext{"claude-code", "local", path, {}}, salt, rule);
    rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return rows;
}

std::vector<McpServerRow> mcp_rows_from_toml_table(const std::vector<base::toml::Entry>& table,
                                                   const McpSourceContext& context, const path_salt::PathSalt& salt) {
  std::vector<McpServerRow> rows;
  for (const base::toml::Entry& entry : table) {
    if (!entry.value || !entry.value->is_object()) continue;
    std::optional<bool> enabled;
    if (const Json* e = base::find_member(*entry.value, "enabled"); e && e->is_boolean()) enabled = e->get<bool>();
    rows.push_back(normalize_mcp_server(context, entry.key, *entry.value, salt, enabled));
  }
  return rows;
}

std::vector<McpServerRow> mcp_rows_from_toml(std::string_view client, std::string_view scope, std::string_view text,
                                             const path_salt::PathSalt& salt) {
  auto table = base::toml::table_entries(text, {"mcp_servers"});
  if (!table) return {};
  return mcp_rows_from_toml_table(*table, McpSourceContext{std::string(client), std::string(scope), {}, {}}, salt);
}

std::vector<McpServerRow> codex_mcp_rows(std::string_view scope, std::string_view text, const path_salt::PathSalt& salt) {
  return mcp_rows_from_toml("codex-cli", scope, text, salt);
}

std::optional<ExtensionManifestSummary> summarize_extension_manifest(std::string_view text) {
  auto doc = base::parse_strict(text);
  if (!doc) return std::nullopt;
  const std::string* name = base::find_string(*doc, "name");
  if (!name) return std::nullopt;
  ExtensionManifestSummary s;
  s.name = text::cut_chars(*name, kMaxMcpText);
  if (const std::string* version = base::find_string(*doc, "version")) s.version = text::cut_chars(*version, kMaxMcpText);
  const Json* servers = base::find_member(*doc, "mcpServers");
  s.has_mcp = servers && servers->is_object() && !servers->empty();
  return s;
}

void write_mcp_server_tool(std::string& out, const McpServerTool& tool) {
  out += "{\"name\":";
  append_string(out, tool.name);
  out += '}';
}

void write_tools_field(std::string& out, const std::vector<McpServerTool>& tools) {
  if (tools.empty()) return;
  append_key(out, "tools");
  out += '[';
  for (std::size_t i = 0; i < tools.size(); ++i) {
    if (i) out += ',';
    write_mcp_server_tool(out, tools[i]);
  }
  out += ']';
}

std::string write_mcp_server_row(const McpServerRow& row) {
  std::string out = "{\"client\":";
  append_string(out, row.client);
  append_key(out, "scope");
  append_string(out, row.scope);
  append_key(out, "name");
  append_string(out, row.name);
  append_optional(out, "transport", row.transport);
  append_optional(out, "command", row.command);
  append_optional(out, "package", row.package);
  append_optional(out, "url_host", row.url_host);
  append_optional(out, "auth_type", row.auth_type);
  append_list(out, "env_keys", row.env_keys);
  append_optional(out, "project_hash", row.project_hash);
  if (row.enabled) {
    append_key(out, "enabled");
    out += *row.enabled ? "true" : "false";
  }
  append_optional(out, "catalog_vendor", row.catalog_vendor);
  append_optional(out, "plugin_name", row.plugin_name);
  append_list(out, "risk_flags", row.risk_flags);
  write_tools_field(out, row.tools);
  append_optional(out, "tools_exactness", row.tools_exactness);
  out += '}';
  return out;
}

}  // namespace assets
