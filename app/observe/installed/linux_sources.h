// The installed-applications sources this platform has beside the registry stand-in:
// freedesktop desktop entries and the package databases (dpkg's status file, rpm's
// database through `rpm -qa`). Every location is a field of `LinuxSources`, so tests
// point them at fixture folders.
//
// Desktop entries: the folders are read in precedence order and the first file of a
// desktop-file id (its path below the folder with "/" turned into "-") wins; an entry
// with Hidden=true removes its id. Only Type=Application counts, and only when TryExec and
// the Exec program (the first word after unquoting, field codes dropped, `env VAR=...`
// skipped, bare names looked up in the program folders) are existing regular files
// (links followed). Nothing in an entry is ever run. Bounds: 1 MiB a file, 5,000 files,
// no folder entered through a symbolic link.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installed {

namespace fs = std::filesystem;

inline constexpr std::size_t kMaxDesktopFileBytes = 1'048'576;
inline constexpr std::size_t kMaxDesktopFiles = 5'000;
inline constexpr std::size_t kMaxDpkgStatusBytes = 64ull * 1024 * 1024;
inline constexpr std::size_t kMaxRpmOutputBytes = 8ull * 1024 * 1024;
inline constexpr std::chrono::seconds kRpmTimeout{10};

struct LinuxSources {
  std::vector<fs::path> desktop_dirs;  // "applications" folders, in precedence order
  std::vector<fs::path> program_dirs;  // where a bare Exec name is looked up
  std::optional<fs::path> dpkg_status;
  std::optional<fs::path> rpm_db;       // the database folder that must exist
  std::optional<fs::path> rpm_program;  // the rpm executable that must exist
  bool operator==(const LinuxSources&) const = default;
};

// Reads one environment variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The folders of this machine: $XDG_DATA_HOME/applications (default
// ~/.local/share/applications), each $XDG_DATA_DIRS entry + /applications (default
// /usr/local/share:/usr/share), then the flatpak (/var/lib/flatpak/exports/share,
// ~/.local/share/flatpak/exports/share) and snap (/var/lib/snapd/desktop) exports not
// already listed; /usr/local/bin:/usr/bin:/bin:/snap/bin; /var/lib/dpkg/status;
// /var/lib/rpm and /usr/bin/rpm.
LinuxSources linux_sources(const std::optional<fs::path>& home, const EnvLookup& env = {});

// One usable desktop entry: its program and its Name.
struct DesktopApp {
  std::string id;
  std::string name;
  fs::path program;
  bool operator==(const DesktopApp&) const = default;
};

// What one desktop file says, before any file is looked at.
struct DesktopEntry {
  std::optional<std::string> type;
  std::optional<std::string> name;
  std::optional<std::string> exec;
  std::optional<std::string> try_exec;
  bool hidden = false;
};
// The keys of the [Desktop Entry] group (unlocalised keys; the first of a key counts).
DesktopEntry parse_desktop_entry(std::string_view text);

// The words of an Exec value: string escapes resolved, then split at spaces with
// double-quoted words unquoted; none for an unterminated quote.
std::optional<std::vector<std::string>> exec_words(std::string_view exec);

// The program of an Exec value: the first word that is not a field code, after `env` and
// its VAR=value words; none when there is none.
std::optional<std::string> exec_program(std::string_view exec);

// The program as an existing regular file: an absolute path as it is, a bare name in the
// first program folder that has it; none for a relative path with "/".
std::optional<fs::path> resolve_program(std::string_view program, const std::vector<fs::path>& program_dirs);

// The usable entries of the folders, in folder order and then by id.
std::vector<DesktopApp> desktop_apps(const std::vector<fs::path>& desktop_dirs, const std::vector<fs::path>& program_dirs);

// A package of a package database.
struct PackageRecord {
  std::string name;
  std::optional<std::string> vendor;
  std::optional<std::string> summary;
  bool operator==(const PackageRecord&) const = default;
};

// The stanzas of dpkg's status file whose Status ends in the word "installed".
std::vector<PackageRecord> parse_dpkg_status(std::string_view text);
// The lines of `rpm -qa --qf '%{NAME}\t%{VENDOR}\t%{SUMMARY}\n'`; a VENDOR "(none)" is
// absent.
std::vector<PackageRecord> parse_rpm_lines(std::string_view text);

// Both databases of the sources (rpm only when its database folder and program exist).
std::vector<PackageRecord> read_packages(const LinuxSources& sources);

}  // namespace installed
