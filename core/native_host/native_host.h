// The agent as the browsers' native-messaging host for the companion extension.
//
// A browser finds the host through a manifest (JSON naming the host, the program and the
// extensions allowed to call it) and a registration: a key named after the host whose
// default value is the manifest's path. Chrome and Edge share the "chromium" manifest,
// Firefox has its own. On Linux the browsers read manifests from their own folders, so
// every registration also publishes a copy of its manifest there (browser_folders).
//
// The browser starts the program with the caller's origin (Chrome, Edge) or the manifest
// path and the extension id (Firefox) as arguments and speaks frames on stdin/stdout: a
// 4-byte little-endian length of 1 to 1,048,576 followed by that many bytes of UTF-8 JSON.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "platform/registry.h"

namespace native_host {

namespace fs = std::filesystem;
using Hive = platform::windows::registry::Hive;

inline constexpr std::string_view kCurrentHost = "ai.morvenet.tarvik_desktop";
inline constexpr std::string_view kLegacyHost = "ai.welvi.tarvik_desktop";
inline constexpr std::string_view kDescription = "Morvenet Tarvik Desktop native-messaging host";
inline constexpr std::string_view kManifestFolderName = "NativeMessagingHosts";
inline constexpr std::uint32_t kMaxFrameBytes = 1'048'576;

struct Browser {
  std::string_view name;
  bool firefox;
  std::string_view registry_key;  // below the hive
};
// chrome, edge, firefox: the order of every per-browser loop.
inline constexpr std::array<Browser, 3> kBrowsers = {{
    {"chrome", false, "Software\\Google\\Chrome\\NativeMessagingHosts"},
    {"edge", false, "Software\\Microsoft\\Edge\\NativeMessagingHosts"},
    {"firefox", true, "Software\\Mozilla\\NativeMessagingHosts"},
}};

struct HostRegistration {
  std::string registry_key;
  fs::path manifest_file;
  std::string browser;
  std::string host;
  Hive hive = Hive::current_user;
  bool firefox = false;
  bool operator==(const HostRegistration&) const = default;
};

std::vector<HostRegistration> current_host_entries(Hive hive, const fs::path& manifest_folder);
std::vector<HostRegistration> legacy_host_entries(Hive hive, const fs::path& manifest_folder);
// <browser's key>\<host>; none for a browser not in the table.
std::optional<std::string> registry_key_for_browser(std::string_view browser, std::string_view host);
// <folder>/<"chromium" or "firefox">/<host>.json
fs::path manifest_file_path(const fs::path& manifest_folder, bool firefox, std::string_view host);

// The companion extension: two Chromium ids and one Firefox id, settings of the build.
const std::vector<std::string>& chromium_extension_ids();
std::string_view firefox_extension_id();
// "chrome-extension://<id>/" for each Chromium id, in order.
std::vector<std::string> allowed_origins();

base::Json firefox_manifest();
base::Json chromium_manifest();
// The form with description, name, path (text that is not UTF-8 made U+FFFD) and type added.
base::Json manifest_document(base::Json form, std::string_view host, std::string_view program_path);
base::Json manifest_for_browser(bool firefox, std::string_view host, std::string_view program_path);
// The file form: two-space indentation, ": " after keys, no line feed after the last brace.
std::string manifest_text(const base::Json& manifest);

// The folders below which a browser reads `<host>.json` on Linux: per user (`hive`
// current_user; below `config` = $XDG_CONFIG_HOME or ~/.config and `home`) or machine-wide
// (below `system_root`, "/" on a real machine).
struct FolderRoots {
  fs::path config;
  fs::path home;
  fs::path system_root = "/";
};
std::vector<fs::path> browser_folders(std::string_view browser, Hive hive, const FolderRoots& roots);

// Whether the arguments after the program path make this start a browser's host launch:
// "--native-messaging-host", an argument beginning "chrome-extension://" or
// "moz-extension://", or the Firefox id.
bool is_host_launch(std::span<const std::string> argv);
// Whether the caller named by the arguments is the companion extension itself: the exact
// origin "chrome-extension://<id>/" of a configured id, or the Firefox id; the bare
// "--native-messaging-host" only when `development`.
bool caller_is_companion(std::span<const std::string> argv, bool development);

inline constexpr std::string_view kNotCompanion = "the caller is not the companion extension";

// The hand-off: the token hash or the error's text.
using Handoff = std::function<std::expected<std::string, std::string>()>;
// The reply to one parsed message; `handoff` runs only for a companion caller.
base::Json reply_for(const base::Json& message, bool companion, const Handoff& handoff);

// The message loop over a reader (fills the buffer fully or answers false) and a writer
// (writes all bytes and flushes or answers false). Ends silently at the end of input, on a
// bad length, a short read, JSON that does not parse, or a failed write.
using ReadExact = std::function<bool(char* buffer, std::size_t size)>;
using WriteAll = std::function<bool(std::string_view bytes)>;
void serve(const ReadExact& read, const WriteAll& write, bool companion, const Handoff& handoff);

}  // namespace native_host
