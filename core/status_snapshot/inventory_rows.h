// The snapshot's `inventory` rows from the configuration scan (the `get_inventory`
// lists): MCP servers, plugins and skills of the tools the snapshot names by slug.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/inventory/scan.h"
#include "core/rdl/path_salt.h"
#include "core/snapshot_model/records.h"

namespace status_snapshot {

// "Claude Code" claude-code, "Claude Desktop" claude, "Codex" codex-cli, "Cursor" cursor,
// "Gemini" gemini-cli; exact and case-sensitive, none for any other label.
std::optional<std::string> tool_slug_for_label(std::string_view label);

// In scan order: MCP rows (a repeat of name, slug and wire skipped), plugin rows, then
// user and project skills (plugin skills skipped; a project skill's folder hashed under
// the kind "project"). Rows whose label has no slug are skipped; names and versions are
// cut to 128 characters.
std::vector<snapshot_model::InventoryRow> inventory_rows(const inventory::InventoryReply& scan,
                                                         const path_salt::PathSalt& salts);

}  // namespace status_snapshot
