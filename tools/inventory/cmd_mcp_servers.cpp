// mcp-servers --client C --scope S [--kind json|claude|toml] FILE: one McpServerRow per
// line. `claude` reads the file as Claude Code's `.claude.json` (streamed and reduced as
// the agent reads it; its rows carry that reader's own client and scopes). Project hashes
// use an empty device salt, so they are not those of an installed agent.
#include <cstdio>

#include "core/assets/mcp_servers.h"
#include "core/inventory/claude_config.h"
#include "core/inventory/readers.h"
#include "tools/inventory/tool.h"

namespace inventory_tool {
namespace {

int run_mcp_servers(const std::vector<std::string>& args) {
  std::optional<std::string> client, scope, kind, file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--client" && has_value && !client) client = args[++i];
    else if (a == "--scope" && has_value && !scope) scope = args[++i];
    else if (a == "--kind" && has_value && !kind) kind = args[++i];
    else if (!a.starts_with("--") && !file) file = a;
    else return usage_of("mcp-servers");
  }
  if (!kind) kind = "json";
  if (!client || !scope || !file || client->empty() || scope->empty() ||
      (*kind != "json" && *kind != "claude" && *kind != "toml")) {
    return usage_of("mcp-servers");
  }
  const path_salt::PathSalt salt;
  std::vector<assets::McpServerRow> rows;
  if (*kind == "claude") {
    const auto read = inventory::read_claude_config(*file, inventory::asset_project_members());
    if (read.outcome == inventory::ClaudeConfigRead::Outcome::reduced) rows = assets::mcp_rows_from_claude_config(read.text, salt);
  } else if (auto text = inventory::read_small_file(*file)) {
    rows = *kind == "toml" ? assets::mcp_rows_from_toml(*client, *scope, *text, salt)
                           : assets::mcp_rows_from_json(*text, assets::McpSourceContext{*client, *scope, {}, {}}, salt, {});
  }
  for (const auto& row : rows) std::printf("%s\n", assets::write_mcp_server_row(row).c_str());
  return 0;
}

const Registration kMcpServers("mcp-servers", "--client C --scope S [--kind json|claude|toml] FILE", run_mcp_servers);

}  // namespace
}  // namespace inventory_tool
