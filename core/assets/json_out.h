// The small hand writers of the inventory records: members in a record's declared order,
// strings escaped as base::dump_compact escapes them, numbers in plain decimal. Each
// member after the first is preceded by a comma; a record's writer opens with its first
// (always present) member and closes the object itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace assets::json_out {

void string(std::string& out, std::string_view s);
// "," then the key and ":".
void key(std::string& out, std::string_view name);
// `{"name":"value"` — the opening of a record with its first member.
void open(std::string& out, std::string_view name, std::string_view value);
void member(std::string& out, std::string_view name, std::string_view value);
void optional(std::string& out, std::string_view name, const std::optional<std::string>& value);
void optional(std::string& out, std::string_view name, std::optional<bool> value);
void optional(std::string& out, std::string_view name, std::optional<std::uint64_t> value);
// An array of strings; with `skip_empty` an empty list writes nothing.
void list(std::string& out, std::string_view name, const std::vector<std::string>& values, bool skip_empty);

}  // namespace assets::json_out
