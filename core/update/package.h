// Package kinds of the Windows installers and their command lines, and the install mode
// of the configuration. The Linux package (a gzip tar of the install folder) is read by
// tar_reader.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace update {

enum class PackageKind { nsis, msi, zip, gzip_tar, unknown };

// From the first bytes: "MZ" an NSIS installer, D0 CF 11 E0 A1 B1 1A E1 an MSI package,
// "PK" and 03 04, 05 06 or 07 08 a zip archive, 1F 8B a gzip stream.
PackageKind detect_package_kind(std::string_view head);

enum class InstallMode { basic_ui, quiet, passive };

// "basicUi", "quiet", "passive"; none when the configuration names none (passive then).
base::Result<InstallMode> parse_install_mode(const std::optional<std::string>& name);

struct InstallerLine {
  std::vector<std::string> relaunch_args;  // the agent's own arguments after the program path
  bool restart_after = false;              // the installer starts the agent again
  std::vector<std::string> extra_args;     // the configuration's installer arguments
};

// The NSIS installer's arguments: mode, "/UPDATE", then "/R" (not in basicUi), "/ARGS"
// and the relaunch arguments when it restarts the agent, then the extra arguments.
std::vector<std::string> nsis_args(InstallMode mode, const InstallerLine& line);

// msiexec's arguments: "/i", the package, the mode, "/promptrestart", the extra
// arguments, then "AUTOLAUNCHAPP=True" and LAUNCHAPPARGS="<args>" when it restarts.
std::vector<std::string> msi_args(InstallMode mode, std::string_view package_path, const InstallerLine& line);

}  // namespace update
