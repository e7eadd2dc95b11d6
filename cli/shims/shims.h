// The shim commands (install-shims, uninstall-shims, shims-status, install-path,
// uninstall-path) and the comparison of PATH entries that keeps a shim from finding
// itself.
//
// The commands are not built yet: run_command answers every one of them with a failure.
// The comparisons are complete.
#pragma once

#include <string_view>

namespace shims {

// Runs one command, prints its one-line JSON answer on standard output and returns the
// exit code (0 or 1).
int run_command(std::string_view command);

// True when the PATH entry `a` names the folder `b`: Linux paths, compared byte for byte
// (case-sensitive) after removing trailing "/"; an entry that is empty, or only "/",
// names no folder.
bool same_path(std::string_view a, std::string_view b);

// The same under the Windows rules of a Path entry: white space and double quotes
// trimmed at both ends, "/" read as "\", trailing "\" removed, lower-cased; an entry that
// normalises to nothing names no folder.
bool same_windows_path(std::string_view a, std::string_view b);

}  // namespace shims
