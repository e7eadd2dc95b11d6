// The MCP server readers on any bytes: the first byte picks the JSON configuration reader
// or the TOML one (Codex), and an extension manifest's summary is read from the same text.
// Every row carries its source's client and scope, texts that are valid UTF-8 and within
// 128 characters, a lower-case URL host, and a JSON form that reads back; and no value of
// an entry's `env` or `headers` ever reaches that form, unless the row keeps the same text
// for a reason of its own (a name, a command, a package, a host or a variable's name).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"
#include "core/assets/mcp_servers.h"
#include "fuzz/fuzz_check.h"

namespace {

using assets::McpServerRow;
using base::Json;

bool within(const std::optional<std::string>& s) {
  return !s || (base::utf8::valid(*s) && base::utf8::count_scalars(*s) <= assets::kMaxMcpText);
}

// The texts a row keeps on purpose.
std::string kept_texts(const McpServerRow& row) {
  std::string out = row.name + '\n' + row.client + '\n' + row.scope + '\n';
  for (const auto* s : {&row.transport, &row.command, &row.package, &row.url_host, &row.auth_type,
                        &row.project_hash, &row.catalog_vendor, &row.plugin_name, &row.tools_exactness}) {
    if (*s) out += **s + '\n';
  }
  for (const auto& k : row.env_keys) out += k + '\n';
  for (const auto& f : row.risk_flags) out += f + '\n';
  return out;
}

// The secret-looking values of an entry: the texts of its `env` and `headers` objects that
// are long enough to be told apart and that JSON writes without escapes.
std::vector<std::string> entry_values(const Json& entry) {
  std::vector<std::string> out;
  for (const char* member : {"env", "headers", "http_headers"}) {
    const Json* object = base::find_member(entry, member);
    if (!object || !object->is_object()) continue;
    for (const auto& [key, value] : object->items()) {
      if (!value.is_string()) continue;
      const std::string& v = value.get_ref<const std::string&>();
      if (v.size() < 8 || v.find_first_of("\"\\/<>&'") != std::string::npos) continue;
      bool plain = true;
      for (unsigned char c : v) plain = plain && c >= 0x20 && c < 0x7F;
      if (plain) out.push_back(v);
    }
  }
  return out;
}

void check_row(const McpServerRow& row, std::string_view client, std::string_view scope, const Json* entry) {
  FUZZ_CHECK(row.client == client && row.scope == scope);
  FUZZ_CHECK(within(row.name) && within(row.command) && within(row.package));
  if (row.url_host) {
    for (char c : *row.url_host) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  }
  const std::string json = assets::write_mcp_server_row(row);
  FUZZ_CHECK(base::utf8::valid(json));
  FUZZ_CHECK(base::parse_strict(json).has_value());
  if (!entry) return;
  const std::string kept = kept_texts(row);
  for (const std::string& v : entry_values(*entry)) {
    FUZZ_CHECK(json.find(v) == std::string::npos || kept.find(v) != std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const path_salt::PathSalt salt = path_salt::salt_from_bytes("0123456789abcdef0123456789abcdef");
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    for (const auto& row : assets::codex_mcp_rows("user", text, salt)) check_row(row, "codex-cli", "user", nullptr);
    return 0;
  }
  const assets::McpSourceContext context{"cursor", "project", "/home/u/src/p", std::nullopt};
  const auto rows = assets::mcp_rows_from_json(text, context, salt, {});
  auto doc = base::parse_strict(text);
  FUZZ_CHECK(doc.has_value() || rows.empty());
  // Rows come in source order; an entry's row is found by walking the same sources.
  std::vector<const Json*> entries;
  if (doc) {
    const Json* mcp = base::find_member(*doc, "mcp");
    for (const Json* source : {base::find_member(*doc, "mcpServers"), base::find_member(*doc, "servers"),
                               base::find_member(*doc, "context_servers"),
                               mcp ? base::find_member(*mcp, "servers") : nullptr}) {
      if (!source || !source->is_object()) continue;
      for (const auto& [key, value] : source->items()) {
        if (value.is_object()) entries.push_back(&value);
      }
    }
  }
  FUZZ_CHECK(entries.size() == rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) check_row(rows[i], "cursor", "project", entries[i]);
  if (auto summary = assets::summarize_extension_manifest(text)) {
    FUZZ_CHECK(within(summary->name) && within(summary->version));
  }
  return 0;
}
