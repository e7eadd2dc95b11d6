// Installation records: one `RuntimeRow` per AI tool installation the inventory scan
// finds (which tool, where its program lies as shown to people, how it was installed, its
// version, which configuration files exist, a fingerprint of the machine-wide managed
// settings and the configuration facts of its settings summary). The scan that finds the
// programs and reads the files is core/inventory/runtime_scan.h; this file holds the
// pure rules over texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/assets/settings_summary.h"

namespace assets {

inline constexpr std::size_t kMaxVersionText = 128;

struct RuntimeRow {
  std::string runtime;
  std::optional<std::string> version;
  std::optional<std::string> install_method;
  std::string binary_path;
  std::vector<std::string> config_paths;
  std::optional<bool> telemetry_configured;
  std::optional<bool> hooks_configured;
  std::optional<std::string> managed_settings_sha256;
  std::optional<std::string> permission_mode_default;
  std::optional<std::string> sandbox_mode;
  std::optional<std::string> approval_policy;
  std::optional<std::string> auth_method;
  std::optional<std::string> default_model;
  std::optional<std::vector<std::string>> allowed_tools;
  std::optional<std::vector<std::string>> denied_tools;
  bool operator==(const RuntimeRow&) const = default;
};

// `runtime` and `binary_path` set, the install method of the display path, the summary's
// facts and flags copied; version, configuration paths and managed digest left empty.
RuntimeRow new_runtime_row(std::string_view runtime, std::string_view display_path, const AgentSettingsSummary& summary);

// "npm", "brew", "app" or "native" from a display path, or nothing. The first matching
// rule decides: npm's folders, Homebrew's prefixes, an application bundle, the tools' own
// folders below the home folder. On Linux, Homebrew lives below /home/linuxbrew/.linuxbrew
// or a user's ~/.linuxbrew, and /usr/local/bin is npm's and the install scripts' folder,
// so a path there gives no method by itself.
std::optional<std::string> install_method(std::string_view display_path);
// The macOS rules alone (a /usr/local/bin path is Homebrew's there).
std::optional<std::string> install_method_macos(std::string_view display_path);

// The path shown with the profile folder as "~" (both texts with "/" separators); a path
// below another user's /home/<name> or /Users/<name> is shown below "~" as well.
std::string home_relative_path(std::string_view path, std::string_view profile);

// The version in a tool's `--version` output: on the first line, the first blank-separated
// piece that, without its leading "v"s and the sentence punctuation (. , ; : ! ?) that
// ends it, starts with a digit and holds a "."; that text, at most 128 characters.
std::optional<std::string> parse_version_text(std::string_view output);

// True for "Cursor.app", or for a product name and publisher that the AI app catalogue
// attributes to Cursor.
bool is_cursor_install(std::string_view file_name, std::optional<std::string_view> product_name = std::nullopt,
                       std::optional<std::string_view> publisher = std::nullopt);

// A Cursor installation on Linux, by its path: the program `cursor` in a folder named
// "cursor" or "Cursor" (the .deb's /usr/share/cursor, a copy unpacked below /opt), or an
// AppImage named "Cursor.AppImage" or "Cursor-" and more up to ".AppImage" (the first
// letter in either case).
bool is_linux_cursor_install(std::string_view path);

// The version in an AppImage's file name: the piece after the first "-" up to the next
// "-" or the ".AppImage" ending, when it starts with a digit and holds a "."
// ("Cursor-1.2.4-x86_64.AppImage": 1.2.4); at most 128 characters.
std::optional<std::string> appimage_version(std::string_view file_name);

// The JSON form: members in declared order, absent ones and empty config_paths left out,
// the tool lists written when present (also when empty).
std::string write_runtime_row(const RuntimeRow& row);

}  // namespace assets
