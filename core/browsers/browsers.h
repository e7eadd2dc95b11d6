// Browser profiles, browser extensions and IDE extensions: the rows the extension scan
// produces, the folders it looks at and the readers of the browsers' and IDEs' own files.
//
//   browsers.h   rows, locations (browser_roots), the companion extension ids, row JSON
//   chromium.h   Chromium `Preferences`, extension settings, manifests and their messages
//   firefox.h    Firefox `profiles.ini`, `signedInUser.json`, `extensions.json`
//   ide.h        VS Code family `extensions.json`, folder names, Zed `extension.toml`
//   ai_related.h the AI-relatedness test of an extension
//
// Every reader is a pure function of the texts it is given; the walk over the folders
// that reads the files (regular files of at most 8 MiB, never through a symbolic link)
// is app/observe/installed/ext_inventory.h. A signed-in browser account leaves here only
// as its salted account key (core/identity/identity.h).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace browsers {

namespace fs = std::filesystem;

inline constexpr std::size_t kMaxNameChars = 128;
inline constexpr std::size_t kMaxListEntries = 100;
inline constexpr std::size_t kMaxProfilesPerBrowser = 25;
inline constexpr std::size_t kMaxFileBytes = 8'388'608;
// The name space of a browser's signed-in account key.
inline constexpr std::string_view kBrowserAccountNamespace = "browser-account";

struct BrowserProfileRow {
  std::string browser;  // "chrome", "chromium", "edge", "brave" or "firefox"
  std::string profile_dir;
  std::optional<std::string> profile_name;
  std::optional<std::string> signed_in_account_hash;
  std::optional<bool> incognito_covered;
  bool operator==(const BrowserProfileRow&) const = default;
};

struct BrowserExtensionRow {
  std::string browser;
  std::string profile_dir;
  std::string extension_id;
  std::string name;
  std::optional<std::string> version;
  std::optional<std::vector<std::string>> permissions;
  std::optional<std::vector<std::string>> host_permissions;
  std::optional<std::string> install_type;  // "normal", "sideload", "development" or "admin"
  bool enabled = true;
  std::optional<bool> ai_related;
  bool operator==(const BrowserExtensionRow&) const = default;
};

struct IdeExtensionRow {
  std::string ide;  // "vscode", "cursor", "windsurf", "jetbrains" or "zed"
  std::string extension_id;
  std::optional<std::string> version;
  bool enabled = true;
  bool operator==(const IdeExtensionRow&) const = default;
};

// The three lists of one scan, each in the order the rows were found.
struct ExtensionInventory {
  std::vector<BrowserProfileRow> browser_profiles;
  std::vector<BrowserExtensionRow> browser_extensions;
  std::vector<IdeExtensionRow> ide_extensions;
  bool operator==(const ExtensionInventory&) const = default;
};

// The folders the scan looks at.
struct BrowserRoots {
  // (browser, user-data folder) in scan order; a browser may have several copies (its
  // own package, snap, flatpak).
  std::vector<std::pair<std::string, fs::path>> chromium;
  // Firefox folders (holding profiles.ini) in scan order; a profile folder reached from
  // two of them (a link, or two files naming one folder) is one profile.
  std::vector<fs::path> firefox;
  // (ide, extensions folder): vscode, cursor, windsurf.
  std::vector<std::pair<std::string, fs::path>> ide;
  // JetBrains: the folder of the products' configuration (disabled_plugins.txt and, in
  // the older layout, plugins/) and the folder of their plugins; either may be unset.
  std::optional<fs::path> jetbrains_config;
  std::optional<fs::path> jetbrains_plugins;
  // Zed: the folder holding one folder per installed extension.
  std::optional<fs::path> zed_extensions;
  bool operator==(const BrowserRoots&) const = default;
};

// The folders of this platform: Chromium family under `roaming` (the XDG configuration
// folder) with their snap and flatpak copies below `profile`, Firefox below `profile` and
// `roaming`,
// the IDE extension folders below `profile`, JetBrains configuration below `roaming` and
// plugins below `local` (the XDG data folder), Zed below `local`.
BrowserRoots browser_roots(const fs::path& local, const fs::path& roaming, const fs::path& profile);

// The folders of the Windows build (kept as data, tested): Chrome, Edge and Brave user
// data below `local`, Firefox and JetBrains below `roaming`, the IDE folders below
// `profile`, no Zed.
BrowserRoots windows_browser_roots(const fs::path& local, const fs::path& roaming, const fs::path& profile);

// (browser, user-data folder) of the Chromium family, as browser_roots has them.
std::vector<std::pair<std::string, fs::path>> chromium_user_data_dirs(const fs::path& roaming, const fs::path& profile);
// (ide, extensions folder) of the VS Code family below `profile`.
std::vector<std::pair<std::string, fs::path>> ide_extension_dirs(const fs::path& profile);

// The two Chromium extension ids of the agent's companion browser extension (build
// settings; the native-messaging host accepts the same two).
const std::vector<std::string>& companion_extension_ids();

// True for an id Chromium gives extensions: 32 letters a to p. Only such ids become folder
// names.
bool is_chromium_extension_id(std::string_view id);
// True for a locale that may become a folder name: 1 to 35 of A-Z, a-z, 0-9, "_", "-".
bool is_safe_locale(std::string_view locale);

// The text cut to 128 characters.
std::string cut_name(std::string_view text);

// Compact JSON objects, members in field order, absent optionals left out.
std::string profile_row_json(const BrowserProfileRow& row);
std::string extension_row_json(const BrowserExtensionRow& row);
std::string ide_row_json(const IdeExtensionRow& row);
// {"browser_profiles":[...],"browser_extensions":[...],"ide_extensions":[...]}
std::string inventory_json(const ExtensionInventory& inventory);

}  // namespace browsers
