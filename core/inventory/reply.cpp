#include "core/inventory/reply.h"

#include "base/json.h"

namespace inventory {
namespace {

void str(std::string& out, std::string_view s) { out += base::dump_compact(base::Json(std::string(s))); }

void text_member(std::string& out, std::string_view key, std::string_view value, bool first = false) {
  if (!first) out += ',';
  str(out, key);
  out += ':';
  str(out, value);
}

void optional_member(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  out += ',';
  str(out, key);
  out += ':';
  if (value) str(out, *value);
  else out += "null";
}

template <class T, class F>
void list(std::string& out, std::string_view key, const std::vector<T>& rows, F write) {
  str(out, key);
  out += ":[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    write(out, rows[i]);
  }
  out += ']';
}

}  // namespace

void serialize_mcp_entry(std::string& out, const InventoryMcp& row) {
  out += '{';
  text_member(out, "name", row.name, true);
  text_member(out, "transport", transport_text(row.transport));
  text_member(out, "app", row.app);
  text_member(out, "wire", wire_text(row.wire));
  optional_member(out, "host", row.host);
  optional_member(out, "package", row.package);
  optional_member(out, "registry", row.registry);
  optional_member(out, "origin", row.origin ? std::optional<std::string>(origin_text(*row.origin)) : std::nullopt);
  out += '}';
}

void serialize_plugin_entry(std::string& out, const InventoryPlugin& row) {
  out += '{';
  text_member(out, "name", row.name, true);
  text_member(out, "tool", row.tool);
  optional_member(out, "version", row.version);
  optional_member(out, "marketplace", row.marketplace);
  optional_member(out, "marketplace_source", row.marketplace_source);
  out += '}';
}

void serialize_skill_entry(std::string& out, const InventorySkill& row) {
  out += '{';
  text_member(out, "name", row.name, true);
  text_member(out, "tool", row.tool);
  text_member(out, "scope", skill_scope_text(row.scope));
  optional_member(out, "project", row.project);
  optional_member(out, "plugin", row.plugin);
  out += '}';
}

base::Result<std::string> serialize_inventory_reply(InventoryReply&& reply) {
  const InventoryReply r = std::move(reply);
  std::string out = "{";
  list(out, "mcps", r.mcps, serialize_mcp_entry);
  out += ',';
  list(out, "plugins", r.plugins, serialize_plugin_entry);
  out += ',';
  list(out, "skills", r.skills, serialize_skill_entry);
  out += ',';
  list(out, "warnings", r.warnings, [](std::string& o, const std::string& w) { str(o, w); });
  out += '}';
  return out;
}

}  // namespace inventory
