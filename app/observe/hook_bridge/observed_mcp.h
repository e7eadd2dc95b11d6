// The MCP tools the agent has seen in use: hook records name the MCP tools an AI tool is
// about to call ("partial": only used tools are known), and the command-line tool's proxy
// sees whole tools lists ("exact"). One registry per process, persisted as
// "observed-mcp-tools.json" in the state folder and copied into the inventory's MCP
// server rows.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace observed_mcp {

inline constexpr std::size_t kMaxServersPerClient = 100;
inline constexpr std::size_t kMaxToolsPerServer = 200;
inline constexpr std::size_t kMaxNamePart = 128;

using ToolSet = std::set<std::string, std::less<>>;
// client -> server name (or host) -> tool names
using ClientMap = std::map<std::string, std::map<std::string, ToolSet, std::less<>>, std::less<>>;

struct Registry {
  ClientMap by_client;      // from hook records
  ClientMap exact_by_host;  // from proxied tools lists
  bool operator==(const Registry&) const = default;
};

// One MCP server row of the inventory, as far as the registry reads and writes it.
struct ServerRow {
  std::string client;
  std::string name;
  std::optional<std::string> url_host;
  std::vector<std::string> tools;
  std::optional<std::string> tools_exactness;  // "exact" or "partial"
};

// Adds the tool of an "mcp__<server>__<tool>" name under the client; true when it was new.
bool record_tool_use(Registry& r, std::string_view client, std::string_view tool_name);

// Replaces the host's set by the first 200 names (sorted, duplicates folded); true when
// the set is new or differs.
bool merge_tools_list(Registry& r, std::string_view client, std::string_view host,
                      const std::vector<std::string>& tools);

// Fills the rows' tools from the registry: by host ("exact") first, else by client and
// server name ("partial").
void apply_to_servers(const Registry& r, std::vector<ServerRow>& rows);

// The registry of a file text; empty on any error.
Registry parse(std::string_view text);

// The file text: {"by_client":{...},"exact_by_host":{...}}, compact; empty on failure.
std::string to_json(const Registry& r);

}  // namespace observed_mcp

namespace hook_bridge {

inline constexpr std::string_view kObservedMcpFileName = "observed-mcp-tools.json";

// The process's registry behind its mutex, loaded from the state folder on first use.
class ObservedMcpTools {
 public:
  using StateDirFn = std::function<std::optional<std::filesystem::path>()>;
  // `state_dir` defaults to the agent's state folder.
  explicit ObservedMcpTools(StateDirFn state_dir = {});

  // observed_mcp::record_tool_use; sets the changed flag when a tool was added.
  void record_mcp_tool(std::string_view client, std::string_view tool_name);
  // observed_mcp::merge_tools_list; true when the registry changed (the caller sets the
  // changed flag then).
  bool merge_tools_list(std::string_view client, std::string_view host, const std::vector<std::string>& tools);
  // observed_mcp::apply_to_servers on the rows in place.
  void merge_observed_mcp_tools(std::vector<observed_mcp::ServerRow>& rows);

  void mark_changed() { changed_.store(true); }
  // Clears the changed flag; true when it was set.
  bool take_changed() { return changed_.exchange(false); }
  // The file text (loading first when needed).
  std::string serialize();
  // When the changed flag was set: clears it and writes the registry to
  // "observed-mcp-tools.json" in `state_dir` (when known). A failed write is ignored.
  void save_if_changed(const std::optional<std::filesystem::path>& state_dir);

  // A copy (loading first when needed).
  observed_mcp::Registry copy();

 private:
  void load_locked();

  StateDirFn state_dir_;
  std::mutex mu_;
  bool loaded_ = false;
  observed_mcp::Registry registry_;
  std::atomic<bool> changed_{false};
};

// The process-wide registry.
ObservedMcpTools& observed_tools();

// The process-wide operations (the inventory scan calls merge_observed_mcp_tools).
void record_mcp_tool(std::string_view client, std::string_view tool_name);
bool merge_tools_list(std::string_view client, std::string_view host, const std::vector<std::string>& tools);
void merge_observed_mcp_tools(std::vector<observed_mcp::ServerRow>& rows);

}  // namespace hook_bridge
