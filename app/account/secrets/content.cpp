#include "app/account/secrets/content.h"

#include <cstdio>

#include "base/utf8.h"

namespace secret_file {

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

base::Result<std::string> serialize_content(const Content& content) {
  std::size_t size = 64;
  for (const auto& [name, value] : content.secrets) {
    if (!base::utf8::valid(name) || !base::utf8::valid(value.view()))
      return base::fail("a secret name or value is not valid UTF-8");
    size += 6 * (name.size() + value.size()) + 6;
  }
  std::string out;
  out.reserve(size);
  out += "{\"generation\":";
  out += std::to_string(content.generation);
  out += ",\"secrets\":{";
  bool first = true;
  for (const auto& [name, value] : content.secrets) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, name);
    out.push_back(':');
    append_json_string(out, value.view());
  }
  out += "}}";
  return out;
}

void set_secret(Content& content, std::string_view name, std::string_view value) {
  content.secrets.insert_or_assign(std::string(name), SecretText(value));
}

}  // namespace secret_file
