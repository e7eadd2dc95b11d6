// The application's configuration document: its records and the reader that checks it.
// The build runs the same reader over app/ui/context/config.json (with the deployment
// values filled in), so a document the program would refuse never gets built in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace app_config {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // after "-", empty when none
  std::string build;  // after "+", empty when none
  bool operator==(const SemVer&) const = default;
};

// A semantic version (2.0.0): numbers without leading zeros, optional pre-release and build.
std::optional<SemVer> parse_semver(std::string_view text);

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  double width = 0;
  double height = 0;
  std::optional<double> min_width, min_height, max_width, max_height, x, y;
  bool create = true, visible = true, focus = true, focusable = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true, center = false, fullscreen = false, maximized = false;
  bool transparent = false, always_on_top = false, always_on_bottom = false;
  bool visible_on_all_workspaces = false, skip_taskbar = false, content_protected = false;
  bool drag_drop_enabled = true, incognito = false, zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false, accelerator_keys_enabled = true, use_https_scheme = false;
  bool javascript_disabled = false, allow_link_preview = true, general_autofill = true;
  std::string title_bar_style = "Visible";
  std::optional<std::string> theme;
  std::optional<std::string> background_color;
};

struct PackageInfo {
  std::string name;     // the product name
  std::string version;  // the version text
  SemVer semver;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The program file's descriptive constants (the Windows version block's texts).
struct ResourceTexts {
  std::string company_name;
  std::string file_description;
  std::string product_name;
};

// Everything of the configuration document, checked.
struct AppConfig {
  std::string product_name;
  std::string version;
  SemVer semver;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string csp;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  base::Json components;  // one member per component
  PackageInfo package;
  ResourceTexts resources;
  std::vector<std::string> access_windows;     // window label patterns
  std::vector<std::string> access_operations;  // granted bridge operations, byte order
};

// Reads and checks a configuration document. Failures name what is wrong.
base::Result<AppConfig> parse_config(std::string_view text);

// The deployment values that fill the document's placeholders.
struct DeploymentValues {
  std::vector<std::string> csp_image_hosts;  // three host names
  std::string update_feed_url;
  std::string update_pubkey;
};

// The document with "@CSP_IMAGE_SOURCES@", "@UPDATE_FEED_URL@" and "@UPDATE_PUBKEY@"
// replaced; fails when a value has the wrong form.
base::Result<std::string> fill_deployment_values(std::string_view document, const DeploymentValues& values);

// True for a minisign public key as the updater wants it: 152 Base64 characters whose
// decoded text is a comment line and a key line ("Ed", 8 key id bytes, 32 key bytes).
bool is_minisign_pubkey(std::string_view text);

// A window label pattern: "*" matches any run of characters, "?" one character.
bool label_matches(std::string_view pattern, std::string_view label);

// True when `png` is a PNG image of the given square size whose chunks and image data
// are intact (signature, IHDR, CRCs, the inflated rows' length).
base::Status check_png(std::string_view png, std::uint32_t size);

}  // namespace app_config
