#include "app/observe/hook_bridge/observed_mcp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/json.h"
#include "base/utf8.h"
#include "platform/atomic_write.h"
#include "platform/files.h"
#include "platform/identity.h"

namespace observed_mcp {
namespace {

using base::Json;

constexpr std::string_view kPrefix = "mcp__";
constexpr std::string_view kSeparator = "__";

bool name_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The configured server name as the AI tools write it inside tool names: every character
// other than ASCII letters, digits, "-" and "_" becomes "_".
std::string tool_name_form(std::string_view name) {
  std::string out;
  std::size_t pos = 0;
  while (pos < name.size()) {
    const char32_t c = base::utf8::decode(name, pos);
    out.push_back(name_char(c) ? static_cast<char>(c) : '_');
  }
  return out;
}

std::vector<std::string> sorted_names(const ToolSet& set) { return {set.begin(), set.end()}; }

Json map_to_json(const ClientMap& map) {
  Json out = Json::object();
  for (const auto& [client, servers] : map) {
    Json inner = Json::object();
    for (const auto& [server, tools] : servers) {
      Json list = Json::array();
      for (const auto& t : tools) list.push_back(t);
      inner[server] = std::move(list);
    }
    out[client] = std::move(inner);
  }
  return out;
}

bool map_from_json(const Json& value, ClientMap& out) {
  if (!value.is_object()) return false;
  for (const auto& [client, servers] : value.items()) {
    if (!servers.is_object()) return false;
    auto& target = out[client];
    for (const auto& [server, tools] : servers.items()) {
      if (!tools.is_array()) return false;
      auto& set = target[server];
      for (const auto& t : tools) {
        if (!t.is_string()) return false;
        set.insert(t.get<std::string>());
      }
    }
  }
  return true;
}

}  // namespace

bool record_tool_use(Registry& r, std::string_view client, std::string_view tool_name) {
  if (tool_name.size() <= 4 || !tool_name.starts_with(kPrefix)) return false;
  const std::string_view rest = tool_name.substr(kPrefix.size());
  const std::size_t cut = rest.find(kSeparator);
  if (cut == std::string_view::npos) return false;
  const std::string_view server = rest.substr(0, cut);
  const std::string_view tool = rest.substr(cut + kSeparator.size());
  if (server.empty() || server.size() > kMaxNamePart || tool.empty() || tool.size() > kMaxNamePart) return false;

  auto client_it = r.by_client.find(client);
  if (client_it == r.by_client.end()) client_it = r.by_client.emplace(std::string(client), ClientMap::mapped_type{}).first;
  auto& servers = client_it->second;
  auto server_it = servers.find(server);
  if (server_it == servers.end()) {
    if (servers.size() >= kMaxServersPerClient) return false;
    server_it = servers.emplace(std::string(server), ToolSet{}).first;
  }
  ToolSet& tools = server_it->second;
  if (tools.size() >= kMaxToolsPerServer) return false;
  return tools.emplace(tool).second;
}

bool merge_tools_list(Registry& r, std::string_view client, std::string_view host,
                      const std::vector<std::string>& tools) {
  auto client_it = r.exact_by_host.find(client);
  if (client_it == r.exact_by_host.end())
    client_it = r.exact_by_host.emplace(std::string(client), ClientMap::mapped_type{}).first;
  auto& hosts = client_it->second;
  auto host_it = hosts.find(host);
  if (host_it == hosts.end() && hosts.size() >= kMaxServersPerClient) return false;

  ToolSet fresh;
  for (std::size_t i = 0; i < tools.size() && i < kMaxToolsPerServer; ++i) fresh.insert(tools[i]);
  if (host_it == hosts.end()) {
    hosts.emplace(std::string(host), std::move(fresh));
    return true;
  }
  if (host_it->second == fresh) return false;
  host_it->second = std::move(fresh);
  return true;
}

void apply_to_servers(const Registry& r, std::vector<ServerRow>& rows) {
  for (auto& row : rows) {
    if (row.url_host && !r.exact_by_host.empty()) {
      auto c = r.exact_by_host.find(row.client);
      if (c != r.exact_by_host.end()) {
        auto h = c->second.find(*row.url_host);
        if (h != c->second.end()) {
          row.tools = sorted_names(h->second);
          row.tools_exactness = "exact";
          continue;
        }
      }
    }
    if (!r.by_client.empty()) {
      auto c = r.by_client.find(row.client);
      if (c != r.by_client.end()) {
        auto s = c->second.find(tool_name_form(row.name));
        if (s != c->second.end()) {
          row.tools = sorted_names(s->second);
          row.tools_exactness = "partial";
        }
      }
    }
  }
}

Registry parse(std::string_view text) {
  auto doc = base::parse_strict(text);
  if (!doc || !doc->is_object()) return {};
  Registry r;
  const Json* by_client = base::find_member(*doc, "by_client");
  if (!by_client || !map_from_json(*by_client, r.by_client)) return {};
  if (const Json* exact = base::find_member(*doc, "exact_by_host")) {
    if (!map_from_json(*exact, r.exact_by_host)) return {};
  }
  return r;
}

std::string to_json(const Registry& r) {
  // The two members in this order (which is also their byte order).
  Json out = Json::object();
  out["by_client"] = map_to_json(r.by_client);
  out["exact_by_host"] = map_to_json(r.exact_by_host);
  return base::dump_compact(out);
}

}  // namespace observed_mcp

namespace hook_bridge {
namespace fs = std::filesystem;
namespace {

// The registry file is ours and small; anything larger is not read.
constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

std::optional<std::string> read_state_file(const fs::path& dir, std::string_view name) {
  auto fd = owner_only_fs::open_file_below_root(dir, dir / std::string(name), owner_only_fs::Access::read);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return std::nullopt;
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxFileBytes) return std::nullopt;
  }
  return text;
}

}  // namespace

ObservedMcpTools::ObservedMcpTools(StateDirFn state_dir) : state_dir_(std::move(state_dir)) {
  if (!state_dir_) state_dir_ = [] { return app_identity::local_state_dir(); };
}

void ObservedMcpTools::load_locked() {
  if (loaded_) return;
  loaded_ = true;
  const auto dir = state_dir_();
  if (!dir) return;
  const auto text = read_state_file(*dir, kObservedMcpFileName);
  if (!text || !base::utf8::valid(*text)) return;
  registry_ = observed_mcp::parse(*text);
}

void ObservedMcpTools::record_mcp_tool(std::string_view client, std::string_view tool_name) {
  bool added;
  {
    std::lock_guard lock(mu_);
    load_locked();
    added = observed_mcp::record_tool_use(registry_, client, tool_name);
  }
  if (added) mark_changed();
}

bool ObservedMcpTools::merge_tools_list(std::string_view client, std::string_view host,
                                        const std::vector<std::string>& tools) {
  std::lock_guard lock(mu_);
  load_locked();
  return observed_mcp::merge_tools_list(registry_, client, host, tools);
}

void ObservedMcpTools::merge_observed_mcp_tools(std::vector<observed_mcp::ServerRow>& rows) {
  std::lock_guard lock(mu_);
  load_locked();
  observed_mcp::apply_to_servers(registry_, rows);
}

std::string ObservedMcpTools::serialize() {
  std::lock_guard lock(mu_);
  load_locked();
  return observed_mcp::to_json(registry_);
}

void ObservedMcpTools::save_if_changed(const std::optional<fs::path>& state_dir) {
  if (!take_changed()) return;
  const std::string text = serialize();
  if (!state_dir || text.empty()) return;
  (void)atomic_json::write_file_atomically(*state_dir / std::string(kObservedMcpFileName), text);
}

observed_mcp::Registry ObservedMcpTools::copy() {
  std::lock_guard lock(mu_);
  load_locked();
  return registry_;
}

ObservedMcpTools& observed_tools() {
  static ObservedMcpTools tools;
  return tools;
}

void record_mcp_tool(std::string_view client, std::string_view tool_name) {
  observed_tools().record_mcp_tool(client, tool_name);
}

bool merge_tools_list(std::string_view client, std::string_view host, const std::vector<std::string>& tools) {
  return observed_tools().merge_tools_list(client, host, tools);
}

void merge_observed_mcp_tools(std::vector<observed_mcp::ServerRow>& rows) {
  observed_tools().merge_observed_mcp_tools(rows);
}

}  // namespace hook_bridge
