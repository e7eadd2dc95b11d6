// Registration of the agent as the browsers' native-messaging host, and the host itself.
//
// A registration is a manifest file plus a key in the registry stand-in whose default
// value is the manifest's path. Linux browsers do not read that key: they look for
// `<host>.json` in their own folders. So setting a host key's value also publishes a copy
// of the manifest it names into the browser's folders, and deleting a host key removes
// those copies (set_host_value, delete_host_key); every change of a host key goes through
// these two.
//
// Per user, the manifests live in <state folder>/NativeMessagingHosts/{chromium,firefox}/;
// every start rewrites them and the three values, unless a machine-wide registration
// already names this very program.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/native_host/native_host.h"

namespace native_messaging {

namespace fs = std::filesystem;
using native_host::Hive;
using native_host::HostRegistration;

// What registration runs on; process_env() gives the process's own.
struct Env {
  std::optional<std::string> program_path;     // the running program
  std::optional<fs::path> state_dir;           // per-user state folder
  std::optional<fs::path> local_app_data;      // the user's local application data folder
  std::optional<fs::path> profile;             // the home folder
  native_host::FolderRoots folder_roots;       // the browsers' manifest folders
};
Env process_env();

// Writes the manifest's file form atomically (a new temporary file beside it, fsync,
// rename; mode 0644), creating missing folders. False on any failure.
bool write_manifest_file(const fs::path& path, const base::Json& manifest);
// The parsed file; none when it is missing, unreadable, over 1 MiB or not JSON.
std::optional<base::Json> read_manifest_file(const fs::path& path);
// The manifest that a registration points at, or none.
std::optional<base::Json> registered_manifest(Hive hive, std::string_view registry_key);

// Sets the entry's default value to `manifest_path` and publishes the manifest's bytes as
// <folder>/<host>.json in each of the browser's folders. False when the value was not set
// or a copy failed.
bool set_host_value(const HostRegistration& entry, const fs::path& manifest_path,
                    const native_host::FolderRoots& roots);
// Deletes the entry's key with its sub-keys and the browser's copies. False on a failure
// other than "not found".
bool delete_host_key(const HostRegistration& entry, const native_host::FolderRoots& roots);

// Deletes the legacy keys that point at the legacy manifests of `manifest_folder`, then
// those manifests. Failures are ignored.
void remove_legacy_registrations(Hive hive, const fs::path& manifest_folder, const native_host::FolderRoots& roots);

// The per-user registration of the start.
void ensure_registered(const Env& env);
void ensure_registered();

struct NativeHostStatus {
  std::string browser;  // "chrome" or "edge"
  bool registered = false;
  bool operator==(const NativeHostStatus&) const = default;
};
// One row for chrome and one for edge when the browser's user-data folder exists.
std::vector<NativeHostStatus> registration_status(const Env& env);
std::vector<NativeHostStatus> registration_status();

// The whole argument list: is this start a browser's host launch?
bool is_host_launch(std::span<const std::string> argv);
// Serves the browser on fds 0 and 1 until the loop ends; the hand-off answers only the
// companion extension named by `argv`.
void host_loop(std::span<const std::string> argv);

}  // namespace native_messaging
