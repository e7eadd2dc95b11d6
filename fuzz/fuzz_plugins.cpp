// Claude Code's plugin registry and the settings' enabled-plugins map on any bytes. Every
// entry's name holds no "@" and, like its marketplace, is at most 128 characters; the key
// "version" never gives an entry; a key that was short is given back whole by plugin_key
// and is one of the document's keys; a text that is not JSON gives nothing. The JSON form
// of a row built from an entry is valid UTF-8 and reads back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/utf8.h"
#include "core/assets/plugins.h"
#include "fuzz/fuzz_check.h"

namespace {

bool within(const std::optional<std::string>& s) { return !s || base::utf8::count_scalars(*s) <= 128; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto entries = assets::installed_plugins(text);
  const auto enabled = assets::enabled_plugins(text);
  auto doc = base::parse_strict(text);
  if (!doc) {
    FUZZ_CHECK(entries.empty() && enabled.empty());
    return 0;
  }
  const base::Json* plugins = base::find_member(*doc, "plugins");
  const base::Json& registry = plugins && plugins->is_object() ? *plugins : *doc;
  for (const auto& e : entries) {
    FUZZ_CHECK(e.name.find('@') == std::string::npos);
    FUZZ_CHECK(within(e.name) && within(e.marketplace));
    FUZZ_CHECK(e.name != "version" || e.marketplace);
    const std::string key = assets::plugin_key(e);
    if (base::utf8::count_scalars(e.name) < 128 && (!e.marketplace || base::utf8::count_scalars(*e.marketplace) < 128)) {
      FUZZ_CHECK(registry.is_object() && registry.contains(key));
    }
    assets::PluginRow row;
    row.client = "claude-code";
    row.name = e.name;
    row.marketplace = e.marketplace;
    row.version = e.version;
    row.scope = e.scope;
    if (auto it = enabled.find(key); it != enabled.end()) row.enabled = it->second;
    const std::string json = assets::write_plugin_row(row);
    FUZZ_CHECK(base::utf8::valid(json));
    FUZZ_CHECK(base::parse_strict(json).has_value());
  }
  return 0;
}
