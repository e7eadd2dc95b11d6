// Firefox profiles: `profiles.ini`, the signed-in account of `signedInUser.json` and the
// add-ons of `extensions.json`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/browsers/browsers.h"

namespace browsers {

struct FirefoxProfileEntry {
  std::string path;
  std::optional<std::string> name;  // at most 128 characters
  bool operator==(const FirefoxProfileEntry&) const = default;
};

// The sections of profiles.ini that have a `Path=`, in file order.
std::vector<FirefoxProfileEntry> parse_profiles_ini(std::string_view text);

// False for a path beginning with a drive letter and ":", "/" or "\", or holding "..".
bool is_relative_profile_path(std::string_view path);

// Trimmed and cut to 128 characters; none when empty or holding "@".
std::optional<std::string> profile_display_name(std::string_view name);

// The account key of `/accountData/uid`, else `/accountData/email` (the first present
// decides; it must be a non-empty string).
std::optional<std::string> read_firefox_account(std::string_view text, std::string_view salt);

// The rows of the `addons` array (extensions only, locations of the install-type table).
std::vector<BrowserExtensionRow> read_firefox_extensions(std::string_view text, std::string_view profile_dir);

}  // namespace browsers
