// Claude Code's plugin registry (`installed_plugins.json`) as a list of entries. The
// configuration scan reads the install paths for plugin skills; the asset scan builds its
// plugin records (`PluginRow`, one per installed Claude Code plugin or Gemini extension)
// from the same entries, with the enabled-plugins map of the user's settings and the
// GitHub sources of the known marketplaces.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

struct PluginRow {
  std::string client;
  std::string name;
  std::optional<std::string> marketplace;
  std::optional<std::string> marketplace_source;
  std::optional<std::string> version;
  std::optional<std::string> scope;
  std::optional<bool> enabled;
  std::optional<bool> has_hooks;
  std::optional<bool> has_mcp;
  std::optional<std::uint32_t> skill_count;
  std::optional<std::uint32_t> command_count;
  std::optional<std::uint32_t> agent_count;
  bool operator==(const PluginRow&) const = default;
};

// The boolean members of the settings' `enabledPlugins` object, by plugin key. Anything
// else (not JSON, no such object) gives an empty map.
std::map<std::string, bool> enabled_plugins(std::string_view settings_text);

// (marketplace name, "github:" and the repository) when the repository is an owner/name
// text; nothing otherwise.
std::optional<std::pair<std::string, std::string>> github_marketplace_entry(
    const std::pair<std::string, std::string>& name_and_repository);

// The key under which `enabledPlugins` names an entry: name "@" marketplace, or the name.
std::string plugin_key(const InstalledPluginEntry& entry);

std::string write_plugin_row(const PluginRow& row);

}  // namespace assets
