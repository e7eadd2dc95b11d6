#include "core/inventory/mcp_entries.h"

#include <cctype>

#include "core/assets/text.h"

namespace inventory {

using assets::text::ascii_lower;
using assets::text::trim;
using base::Json;

std::string_view transport_text(McpTransport t) {
  switch (t) {
    case McpTransport::local: return "local";
    case McpTransport::remote: return "remote";
    case McpTransport::unknown: break;
  }
  return "unknown";
}

std::string_view wire_text(McpWire w) {
  switch (w) {
    case McpWire::stdio: return "stdio";
    case McpWire::http: return "http";
    case McpWire::sse: return "sse";
    case McpWire::ws: return "ws";
    case McpWire::other: break;
  }
  return "other";
}

std::string_view origin_text(McpOrigin o) { return o == McpOrigin::project ? "project" : "extension"; }

namespace {

bool has_any(const Json& obj, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) {
    if (base::find_member(obj, k)) return true;
  }
  return false;
}

bool transport_of_type(std::string_view type, McpTransport& transport, McpWire& wire) {
  const std::string t = ascii_lower(type);
  if (t == "stdio") {
    transport = McpTransport::local;
    wire = McpWire::stdio;
  } else if (t == "http" || t == "streamablehttp" || t == "streamable-http") {
    transport = McpTransport::remote;
    wire = McpWire::http;
  } else if (t == "sse") {
    transport = McpTransport::remote;
    wire = McpWire::sse;
  } else if (t == "ws" || t == "websocket") {
    transport = McpTransport::remote;
    wire = McpWire::ws;
  } else if (t == "remote") {
    transport = McpTransport::remote;
    wire = McpWire::other;
  } else {
    return false;
  }
  return true;
}

// Step 2 of a JSON entry: the package a launcher command starts, and its registry.
void package_of(const Json& def, InventoryMcp& row) {
  const std::string* command = base::find_string(def, "command");
  if (!command) return;
  const std::size_t slash = command->rfind('/');
  const std::string_view base = slash == std::string::npos ? std::string_view(*command)
                                                           : std::string_view(*command).substr(slash + 1);
  std::string_view registry;
  if (base == "npx" || base == "bunx" || base == "pnpx") registry = "npm";
  else if (base == "uvx" || base == "pipx") registry = "pypi";
  else return;
  const Json* args = base::find_member(def, "args");
  if (!args || !args->is_array()) return;
  bool need_run = base == "pipx";
  std::optional<std::string_view> argument;
  for (const Json& a : *args) {
    if (!a.is_string()) continue;
    const std::string& s = a.get_ref<const std::string&>();
    if (need_run) {
      if (s != "run") return;
      need_run = false;
      continue;
    }
    if (s == "-y" || s == "-q" || s == "--yes" || s == "--quiet") continue;
    argument = s;
    break;
  }
  if (!argument || argument->starts_with('-')) return;
  const std::string text = ascii_lower(trim(*argument));
  std::string_view rest = text;
  std::optional<std::string_view> scope;
  if (rest.starts_with('@')) {
    const std::size_t slash_at = rest.find('/');
    if (slash_at == std::string_view::npos) return;
    scope = rest.substr(1, slash_at - 1);
    rest = rest.substr(slash_at + 1);
  }
  std::string_view name = rest;
  if (const std::size_t at = rest.find('@'); at != std::string_view::npos) {
    name = rest.substr(0, at);
    const std::string_view version = rest.substr(at + 1);
    if (version.empty() || version.find_first_of(" /:") != std::string_view::npos) return;
  }
  if (!is_valid_package_name(name) || (scope && !is_valid_package_name(*scope))) return;
  row.package = scope ? "@" + std::string(*scope) + "/" + std::string(name) : std::string(name);
  row.registry = std::string(registry);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A host that counts as an IPv4 address: one made of digits and dots only, or one that the
// URL standard (and inet_aton) reads as one because its last label is a number, decimal or
// 0x-hexadecimal ("127.1", "0x7f.1", "1.2.3.4").
bool reads_as_ipv4(std::string_view host) {
  if (host.find_first_not_of("0123456789.") == std::string_view::npos) return true;  // digits and dots only
  if (host.ends_with('.')) host.remove_suffix(1);
  const std::size_t dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2)) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
  }
  for (char c : last) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

}  // namespace

bool is_valid_package_name(std::string_view text) {
  if (text.empty()) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || is_ascii_digit(c); };
  if (!lower_or_digit(text.front())) return false;
  for (char c : text) {
    if (!lower_or_digit(c) && c != '.' && c != '_' && c != '~' && c != '-') return false;
  }
  return true;
}

std::optional<std::string> url_host(std::string_view url) {
  std::string_view s = trim(url);
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string scheme = ascii_lower(s.substr(0, colon));
  if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss") return std::nullopt;
  s.remove_prefix(colon + 1);
  // Special schemes take "/" and "\" alike, and any number of them, before the host.
  while (!s.empty() && (s.front() == '/' || s.front() == '\\')) s.remove_prefix(1);
  std::string_view authority = s.substr(0, std::min(s.find_first_of("/\\?#"), s.size()));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) return std::nullopt;  // an IPv6 address
  std::string_view host = authority;
  if (const std::size_t port = authority.find(':'); port != std::string_view::npos) {
    host = authority.substr(0, port);
    for (char c : authority.substr(port + 1)) {
      if (!is_ascii_digit(c)) return std::nullopt;  // not a URL
    }
  }
  if (host.empty() || reads_as_ipv4(host)) return std::nullopt;
  while (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) return std::nullopt;
  const std::string lower = ascii_lower(host);
  if (lower.find('.') == std::string::npos) return std::nullopt;
  for (char c : lower) {
    if (!((c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '.' || c == '-')) return std::nullopt;
  }
  return lower;
}

void add_json_servers(std::string_view label, const Json& servers, McpSet& set) {
  if (!servers.is_object()) return;
  for (const auto& [key, def] : servers.items()) {
    InventoryMcp row;
    row.name = key;
    row.app = std::string(label);
    if (!def.is_object() || def.empty()) {
      set.insert(std::move(row));  // unknown, other
      continue;
    }
    const Json* type = base::find_member(def, "type");
    if (!type) type = base::find_member(def, "transport");
    if (!(type && type->is_string() && transport_of_type(type->get_ref<const std::string&>(), row.transport, row.wire))) {
      if (has_any(def, {"url", "serverUrl", "httpUrl"})) {
        row.transport = McpTransport::remote;
        row.wire = McpWire::http;
      } else if (base::find_member(def, "command")) {
        row.transport = McpTransport::local;
        row.wire = McpWire::stdio;
      }
    }
    package_of(def, row);
    for (std::string_view k : {"url", "serverUrl", "httpUrl"}) {
      if (const std::string* u = base::find_string(def, k)) {
        row.host = url_host(*u);
        break;
      }
    }
    set.insert(std::move(row));
  }
}

std::vector<InventoryMcp> rows_from_set(const McpSet& set) { return {set.begin(), set.end()}; }

std::vector<InventoryMcp> mcp_rows_from_json(std::string_view label, std::string_view text) {
  auto doc = base::parse_strict(text);
  if (!doc) return {};
  McpSet set;
  for (std::string_view key : {"mcpServers", "servers", "context_servers"}) {
    if (const Json* v = base::find_member(*doc, key)) add_json_servers(label, *v, set);
  }
  if (const Json* mcp = base::find_member(*doc, "mcp")) {
    if (const Json* v = base::find_member(*mcp, "servers")) add_json_servers(label, *v, set);
  }
  if (const Json* projects = base::find_member(*doc, "projects"); projects && projects->is_object()) {
    for (const auto& [path, project] : projects->items()) {
      if (const Json* v = base::find_member(project, "mcpServers")) add_json_servers(label, *v, set);
    }
  }
  return rows_from_set(set);
}

std::optional<std::string> quoted_table_name(std::string_view rest) {
  if (!rest.starts_with('"')) return std::nullopt;
  const std::size_t close = rest.find('"', 1);
  if (close == std::string_view::npos || close != rest.size() - 1) return std::nullopt;
  return std::string(rest.substr(1, close - 1));
}

void flush_toml_server(std::string_view label, const PendingTomlServer& server, McpSet& set) {
  InventoryMcp row;
  row.name = server.name;
  row.app = std::string(label);
  if (server.url) {
    row.host = url_host(*server.url);
    row.transport = McpTransport::remote;
    row.wire = McpWire::http;
  } else if (server.command) {
    row.transport = McpTransport::local;
    row.wire = McpWire::stdio;
  }
  set.insert(std::move(row));
}

std::vector<InventoryMcp> mcp_rows_from_toml(std::string_view label, std::string_view text) {
  McpSet set;
  std::optional<PendingTomlServer> pending;
  constexpr std::string_view kPrefix = "mcp_servers.";
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (line.starts_with('[')) {
      if (pending) flush_toml_server(label, *pending, set);
      pending.reset();
      if (line.size() >= 2 && line.ends_with(']')) {
        const std::string_view inner = trim(line.substr(1, line.size() - 2));
        if (inner.size() > 11 && inner.starts_with(kPrefix)) {
          const std::string_view rest = inner.substr(kPrefix.size());
          if (rest.starts_with('"')) {
            if (auto name = quoted_table_name(rest)) pending = PendingTomlServer{*name, {}, false};
          } else if (rest.find('.') == std::string_view::npos) {
            pending = PendingTomlServer{std::string(rest), {}, false};
          }
        }
      }
      continue;
    }
    if (!pending) continue;
    const std::size_t eq = line.find('=');
    const std::string_view key = trim(line.substr(0, eq));
    std::string_view value = eq == std::string_view::npos ? std::string_view() : trim(line.substr(eq + 1));
    while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
    if (key == "url") pending->url = std::string(value);
    else if (key == "command") pending->command = true;
  }
  if (pending) flush_toml_server(label, *pending, set);
  return rows_from_set(set);
}

std::optional<InventoryMcp> desktop_extension_row(std::string_view folder_name, std::string_view manifest_text) {
  auto doc = base::parse_strict(manifest_text);
  if (!doc || !doc->is_object()) return std::nullopt;
  std::string_view name;
  if (const std::string* n = base::find_string(*doc, "name")) name = trim(*n);
  if (name.empty()) name = trim(folder_name);
  if (name.empty()) return std::nullopt;
  InventoryMcp row;
  row.name = assets::text::cut_chars(name, 128);
  row.transport = McpTransport::local;
  row.app = "Claude Desktop";
  row.wire = McpWire::stdio;
  row.origin = McpOrigin::extension;
  return row;
}

}  // namespace inventory
