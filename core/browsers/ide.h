// IDE extensions: the VS Code family's `extensions.json` (with `.obsolete`) and extension
// folder names, JetBrains' `disabled_plugins.txt` and Zed's `extension.toml`.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/browsers/browsers.h"

namespace browsers {

// The rows of `extensions.json` not marked in `.obsolete`; none when it is not an array.
std::vector<IdeExtensionRow> read_ide_extensions_json(std::string_view ide, std::string_view extensions_text,
                                                      const std::optional<std::string>& obsolete_text);

// The lower-cased keys of the `.obsolete` object (empty for anything else).
std::set<std::string> obsolete_keys(const std::optional<std::string>& obsolete_text);

// (id, version) of a folder name "publisher.name-1.2.3[-platform]", lower-cased.
std::optional<std::pair<std::string, std::string>> parse_ide_extension_folder_name(std::string_view name);
inline std::optional<std::pair<std::string, std::string>> parse_ide_extension_folder(std::string_view name) {
  return parse_ide_extension_folder_name(name);
}

// The trimmed, non-empty lines of `disabled_plugins.txt`.
std::set<std::string> disabled_plugin_ids(std::string_view text);

// (id, version) of an `extension.toml` whose `id` is a string.
std::optional<std::pair<std::string, std::optional<std::string>>> read_zed_extension_toml(std::string_view text);

}  // namespace browsers
