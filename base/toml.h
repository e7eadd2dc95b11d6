// TOML read as JSON. The AI tools' TOML configuration (Codex, the Cursor agent) is parsed
// with toml++ (exceptions off) and handed on as the JSON values the rest of the system
// works with: tables become objects (members in ascending key order, as every object
// here), arrays arrays, strings, integers, floats and booleans the same.
//
// A value with no JSON form (a date, a time or a date-time) or nested deeper than the
// depth bound fails the entry that holds it, never the whole document: a reader of one
// table's entries keeps the other entries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace base::toml {

// One member of a table, converted.
struct Entry {
  std::string key;
  Result<Json> value;
};

// Parses `text` as TOML and converts each member of the table reached from the document's
// root through `table_path` (no keys: the root itself), in ascending key order. A path that
// does not lead to a table gives no entries. Fails only when the text is not TOML (the
// parser's message, lower-cased, as the error).
Result<std::vector<Entry>> table_entries(std::string_view text, const std::vector<std::string_view>& table_path = {},
                                         std::size_t max_depth = kDefaultJsonDepth);

}  // namespace base::toml
