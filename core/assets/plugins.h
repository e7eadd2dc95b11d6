// Claude Code's plugin registry (`installed_plugins.json`) as a list of entries. The
// configuration scan reads the install paths for plugin skills; the asset scan builds its
// plugin records from the same entries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace assets {

struct InstalledPluginEntry {
  std::string name;                        // the key before its first "@", at most 128 characters
  std::optional<std::string> marketplace;  // the key after its first "@", at most 128 characters
  std::optional<std::string> version;
  std::optional<std::string> scope;
  std::optional<std::string> install_path;
  bool operator==(const InstalledPluginEntry&) const = default;
};

// The entries of the member "plugins" (or of the document itself when that member is no
// object), keys in ascending order, the key "version" skipped; an array value gives one
// entry per element, an object one entry. A text that is not JSON gives none.
std::vector<InstalledPluginEntry> installed_plugins(std::string_view text);

}  // namespace assets
