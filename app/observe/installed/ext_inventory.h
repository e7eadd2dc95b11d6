// The browser and IDE extension inventory of the current user: walks the folders of
// core/browsers (browser_roots) in a fixed order, reads the browsers' and IDEs' files and
// hands them to the readers there. Chromium family (at most 25 profiles per user-data
// folder), Firefox (the first 25 entries of each profiles.ini, each profile folder once
// however many of Firefox's folders lead to it), the VS Code family, the
// JetBrains products, Zed. It only reads: files that are regular files of at most 8 MiB
// and not symbolic links, valid UTF-8; folders are listed without following links.
// Extension ids and locales become folder names only in their safe forms
// (browsers::is_chromium_extension_id, browsers::is_safe_locale). Nothing is reported;
// what cannot be read gives fewer rows.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/browsers/browsers.h"

namespace ext_inventory {

namespace fs = std::filesystem;

// The three lists for the current user's known folders; empty when the local or roaming
// application data folder or the profile folder is unknown.
browsers::ExtensionInventory collect(std::string_view salt);

// The three lists over the given folders.
browsers::ExtensionInventory scan_profiles(const browsers::BrowserRoots& roots, std::string_view salt,
                                           const std::vector<std::string>& companion_ids =
                                               browsers::companion_extension_ids());

// The folder's entries, sorted (component by component, bytewise); empty when it cannot
// be listed.
std::vector<fs::path> sorted_entries(const fs::path& folder);

// Last component "Default" or beginning with "Profile " (at least eight characters).
bool is_chromium_profile_dir(const fs::path& path);

// Trimmed, leading "\\?\" prefixes removed, "/" turned into "\", full Unicode lower case.
std::string normalise_windows_path(std::string_view path);

// A browser's or IDE's file: a regular file (not a symbolic link) of at most 8 MiB, valid
// UTF-8; none otherwise.
std::optional<std::string> read_profile_file(const fs::path& path);

}  // namespace ext_inventory
