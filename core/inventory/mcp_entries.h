// The MCP server entries of the `get_inventory` reply: each server found in an AI tool's
// configuration reduced to how it is reached (`transport`, `wire`), which published
// package it starts (`package`, `registry`) and which host it talks to (`host`). Commands,
// arguments, environment values and full URLs are not kept. Readers for JSON files, for
// TOML files (a line scan, not a full parse) and for a Claude desktop extension's manifest.
// The device snapshot's richer records are assets::McpServerRow (core/assets).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace inventory {

enum class McpTransport : std::uint8_t { local, remote, unknown };
enum class McpWire : std::uint8_t { stdio, http, sse, ws, other };
enum class McpOrigin : std::uint8_t { project, extension };

std::string_view transport_text(McpTransport t);
std::string_view wire_text(McpWire w);
std::string_view origin_text(McpOrigin o);

// Fields in declaration order, which is also the JSON order and the sort order (an absent
// value sorts first).
struct InventoryMcp {
  std::string name;
  McpTransport transport = McpTransport::unknown;
  std::string app;
  McpWire wire = McpWire::other;
  std::optional<std::string> host;
  std::optional<std::string> package;
  std::optional<std::string> registry;
  std::optional<McpOrigin> origin;
  auto operator<=>(const InventoryMcp&) const = default;
};

using McpSet = std::set<InventoryMcp>;

// The rows of a JSON configuration (servers under `mcpServers`, `servers`,
// `context_servers`, `mcp.servers` and each project's `mcpServers`), sorted, without
// duplicates; a text that is not JSON gives none.
std::vector<InventoryMcp> mcp_rows_from_json(std::string_view label, std::string_view text);
// Adds the rows of one object of servers to `set`.
void add_json_servers(std::string_view label, const base::Json& servers, McpSet& set);

// The rows of the `[mcp_servers.<name>]` tables of a TOML text, by a line scan.
std::vector<InventoryMcp> mcp_rows_from_toml(std::string_view label, std::string_view text);

// A server being read by the TOML line scan.
struct PendingTomlServer {
  std::string name;
  std::optional<std::string> url;
  bool command = false;
};
void flush_toml_server(std::string_view label, const PendingTomlServer& server, McpSet& set);
// The text between the quotes of `rest` (which begins with one), when the closing quote is
// the last character; otherwise nothing.
std::optional<std::string> quoted_table_name(std::string_view rest);

// The lower-case DNS host of an http, https, ws or wss URL; nothing for an address, a
// host without a dot or with other characters than a-z, 0-9, "." and "-".
std::optional<std::string> url_host(std::string_view url);

// Non-empty, first an ASCII lower-case letter or digit, then only those and ".", "_",
// "~", "-".
bool is_valid_package_name(std::string_view text);

// The row of a Claude desktop extension from its folder name and manifest text.
std::optional<InventoryMcp> desktop_extension_row(std::string_view folder_name, std::string_view manifest_text);

std::vector<InventoryMcp> rows_from_set(const McpSet& set);

}  // namespace inventory
