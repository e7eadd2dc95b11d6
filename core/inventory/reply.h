// The JSON form of the `get_inventory` reply: one object with `mcps`, `plugins`, `skills`
// and `warnings` in this order; every entry carries all of its keys, an absent value as
// null. The reply itself is built by scan.h.
#pragma once

#include <string>

#include "base/result.h"
#include "core/inventory/scan.h"

namespace inventory {

void serialize_mcp_entry(std::string& out, const InventoryMcp& row);
void serialize_plugin_entry(std::string& out, const InventoryPlugin& row);
void serialize_skill_entry(std::string& out, const InventorySkill& row);

// The reply's text; consumes the reply. Fails only when the writer fails.
base::Result<std::string> serialize_inventory_reply(InventoryReply&& reply);

}  // namespace inventory
