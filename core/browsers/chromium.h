// Chromium profiles: the `Preferences` file (profile name, signed-in account, extension
// settings; `Secure Preferences` holds the settings in some builds and is merged in), the
// rows of one profile, and the extension's own `manifest.json` and `messages.json` for
// the names the settings do not give.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "core/browsers/browsers.h"

namespace browsers {

struct ChromiumExtensionSetting {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::vector<std::string> permissions;
  std::vector<std::string> host_permissions;
  std::string install_type = "normal";
  bool enabled = true;
  bool incognito = false;
  // The setting had no `manifest` member: its name and version come from the extension's
  // folder, `path` when it is absolute (an unpacked extension), else the newest version
  // folder below the profile's Extensions/<id>.
  bool manifest_missing = false;
  std::optional<std::string> path;
  bool operator==(const ChromiumExtensionSetting&) const = default;
};

struct ChromiumProfileInfo {
  std::vector<ChromiumExtensionSetting> settings;  // sorted by id
  std::optional<std::string> profile_name;
  std::optional<std::string> account_key;
  bool operator==(const ChromiumProfileInfo&) const = default;
};

// The string elements of a JSON array, sorted, without duplicates, the first 100; an
// empty list for anything else.
std::vector<std::string> string_list(const base::Json* value);

// The install type of a setting's `location` and `from_webstore`; none for a component
// extension (location 5), which gives no row.
std::optional<std::string> chromium_install_type(const base::Json* location, const base::Json* from_webstore);

// None when `preferences` is not JSON. `secure_preferences`, when given and JSON, adds
// its `/extensions/settings` members: an id in both files takes the members of both,
// those of `Preferences` winning.
std::optional<ChromiumProfileInfo> read_chromium_profile(std::string_view preferences, std::string_view salt);
std::optional<ChromiumProfileInfo> read_chromium_profile(std::string_view preferences,
                                                         const std::optional<std::string>& secure_preferences,
                                                         std::string_view salt);

// One extension row of a setting.
BrowserExtensionRow extension_row_from_setting(std::string_view browser, std::string_view profile_dir,
                                               const ChromiumExtensionSetting& setting);

// The profile's row and its extension rows.
std::pair<BrowserProfileRow, std::vector<BrowserExtensionRow>> chromium_profile_rows(
    std::string_view browser, std::string_view profile_dir, const ChromiumProfileInfo& info,
    const std::vector<std::string>& companion_ids);
// The same, under the name the walk uses.
inline std::pair<BrowserProfileRow, std::vector<BrowserExtensionRow>> profile_row(
    std::string_view browser, std::string_view profile_dir, const ChromiumProfileInfo& info,
    const std::vector<std::string>& companion_ids) {
  return chromium_profile_rows(browser, profile_dir, info, companion_ids);
}

// The `message` (cut to 128 characters) of the messages text's entry for a name
// "__MSG_<key>__", keys compared without regard to ASCII case, the first in key order.
std::optional<std::string> localized_manifest_text(std::string_view name, std::string_view messages_text);

// What an extension's own manifest.json says (strict JSON; none when it is not an object
// with a string `name`).
struct ExtensionManifest {
  std::string name;
  std::string locale = "en";  // `default_locale`, or "en"
  std::optional<std::string> version;
  std::vector<std::string> permissions;
  std::vector<std::string> host_permissions;  // with the permissions that are URL patterns
  bool has_permissions = false;               // `permissions` or `host_permissions` given
};
std::optional<ExtensionManifest> read_extension_manifest(std::string_view text);

// True for a manifest name that is a message placeholder ("__MSG_" + key + "__").
bool is_message_name(std::string_view name);

// The standard name step for a row whose name is its id: when the folder manifest's name
// is a placeholder that `messages_text` resolves, the row takes that name and
// `ai_related` is computed again; otherwise the row is unchanged.
void resolve_localized_name(BrowserExtensionRow& row, const ExtensionManifest& manifest,
                            const std::optional<std::string>& messages_text);

// Applies a manifest read from the extension's folder to a row whose setting had no
// `manifest`: a plain name is taken (cut to 128), a resolved placeholder too
// (`messages_text` is that locale's messages.json), the version when the row has none,
// and the manifest's permissions when the row has none. `ai_related` is computed again.
void apply_folder_manifest(BrowserExtensionRow& row, const ExtensionManifest& manifest,
                           const std::optional<std::string>& messages_text);

}  // namespace browsers
