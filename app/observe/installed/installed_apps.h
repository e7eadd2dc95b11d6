// The installed applications of the machine and the user, as the detection service
// matches them against the AI app catalogue: one `InstalledApp` per identified program.
//
// Sources, in this order: the Uninstall registry keys and the desktop entries
// (linux_sources.h), the App Paths keys, the AI command-line executables in the
// command-line candidate folders (one path de-duplication over these), then the package
// databases (dpkg, rpm), then the packaged apps (`PackagedApps`; none on this platform).
// Executables are identified by the file-information service; a desktop entry by its
// `Name` and its program's file name. The path rules are core/windows_installed.
//
// Nothing fails as a whole: every failure removes one source, key, file or candidate. The
// only messages are "installed apps: cannot list {}: {}" (debug), "installed apps: cannot
// read {}\{}: {}" (trace) and "installed apps: cannot read the folder {}: {}" (debug),
// under the target tarvik_desktop_lib::platform::linux::installed.
#pragma once

#include <filesystem>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/observe/installed/linux_sources.h"
#include "platform/file_info.h"
#include "platform/registry.h"

namespace installed {

namespace fs = std::filesystem;

inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib::platform::linux::installed";
inline constexpr std::string_view kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr std::string_view kAppPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths";

using Hive = platform::windows::registry::Hive;

struct RegistryLocation {
  Hive hive = Hive::local_machine;
  std::string key;
  bool operator==(const RegistryLocation&) const = default;
};

struct RegistrySubkey {
  std::string name;
  std::vector<std::pair<std::string, std::string>> values;  // REG_SZ only
};

struct UninstallEntry {
  std::optional<std::string> display_name;
  std::optional<std::string> display_icon;
  std::optional<std::string> install_location;
};

// A program to identify: an executable (identified by the file-information service) or a
// desktop entry's program (identified by `entry_name`).
struct AppCandidate {
  std::string path;
  std::optional<std::string> display_name;
  std::optional<std::string> entry_name;
};

struct InstalledApp {
  std::string name;
  std::optional<std::string> publisher;
  std::optional<std::string> display_name;
  // A desktop entry's program as its running process is named (the file name, lower
  // case); absent for the other sources.
  std::optional<std::string> program{};
  bool operator==(const InstalledApp&) const = default;
};

// What the store reports of one installed package of a family.
struct PackageFacts {
  std::string full_name;
  std::optional<std::string> name;       // the package's name
  std::optional<std::string> publisher;  // the publisher's distinguished name
  int origin = 0;                        // 0 unknown ... 6; anything else counts as 0
};

inline constexpr std::size_t kMaxFamilyPackages = 64;

// The store's packages of one package family (GetPackagesByPackageFamily and the package
// id of each). A family reported with no package or more than 64 adds nothing.
class PackagedApps {
 public:
  virtual ~PackagedApps() = default;
  virtual std::vector<PackageFacts> family_packages(std::string_view family) = 0;
};
// This platform has no packaged apps: every family lists nothing.
std::shared_ptr<PackagedApps> no_packaged_apps();

// The apps of one family's packages, each identified by the family name and the publisher
// the catalogue resolves for it.
std::vector<InstalledApp> family_apps(std::string_view family, const std::vector<PackageFacts>& packages);

struct InstalledAppSources {
  std::vector<RegistryLocation> uninstall_locations;
  std::vector<RegistryLocation> app_paths_locations;
  std::vector<std::string> exe_candidates;
  std::vector<std::string> package_family_names;
  LinuxSources linux_sources;
};

// HKLM key, HKLM key with "WOW6432Node\" after "Software\", HKCU key.
std::vector<RegistryLocation> registry_locations(std::string_view key);

// The sources of this machine: the registry locations, the desktop entry folders and
// package databases (linux_sources.h), the catalogue's command-line executables in
// `cli_folders` (the candidate folders of the command-line tool scan) and its package
// families.
InstalledAppSources installed_app_sources(const std::vector<fs::path>& cli_folders);
// installed_app_sources over the command-line tool scan's folders of this machine.
InstalledAppSources installed_app_sources();

// The identity of an executable; none when it cannot be identified.
using Identify = std::function<std::optional<platform::windows::file_info::AppIdentity>(const fs::path&)>;

struct EnumerateOptions {
  Identify identify;                       // default: file_info::identify_executable
  std::shared_ptr<PackagedApps> packaged;  // default: no_packaged_apps()
};

std::vector<InstalledApp> enumerate_installed_apps(const InstalledAppSources& sources,
                                                   const EnumerateOptions& options = {});

// The sub-keys of a location with their text values; a missing key is an empty list.
std::vector<RegistrySubkey> read_subkeys(const RegistryLocation& location);

// The names of the regular files (no folders, no links) directly in `folder`.
std::vector<std::string> list_folder_files(const fs::path& folder);

// The executables an Uninstall entry names, or else those of its install folder.
std::vector<std::string> entry_exe_candidates(const UninstallEntry& entry);

// Appends unless an app with the same name and publisher is in the list.
void push_unique_app(std::vector<InstalledApp>& apps, InstalledApp app);

// The rows as one compact JSON array of {"name","publisher","display_name"} (absent
// members left out), for the development tool and the snapshot.
std::string installed_apps_json(const std::vector<InstalledApp>& apps);

}  // namespace installed
