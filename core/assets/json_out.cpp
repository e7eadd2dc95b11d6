#include "core/assets/json_out.h"

#include "base/json.h"

namespace assets::json_out {

void string(std::string& out, std::string_view s) { out += base::dump_compact(base::Json(std::string(s))); }

void key(std::string& out, std::string_view name) {
  out += ',';
  string(out, name);
  out += ':';
}

void open(std::string& out, std::string_view name, std::string_view value) {
  out += '{';
  string(out, name);
  out += ':';
  string(out, value);
}

void member(std::string& out, std::string_view name, std::string_view value) {
  key(out, name);
  string(out, value);
}

void optional(std::string& out, std::string_view name, const std::optional<std::string>& value) {
  if (value) member(out, name, *value);
}

void optional(std::string& out, std::string_view name, std::optional<bool> value) {
  if (!value) return;
  key(out, name);
  out += *value ? "true" : "false";
}

void optional(std::string& out, std::string_view name, std::optional<std::uint64_t> value) {
  if (!value) return;
  key(out, name);
  out += std::to_string(*value);
}

void list(std::string& out, std::string_view name, const std::vector<std::string>& values, bool skip_empty) {
  if (skip_empty && values.empty()) return;
  key(out, name);
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    string(out, values[i]);
  }
  out += ']';
}

}  // namespace assets::json_out
