// The operating system's product version text, as device sync reports it.
//
// On Linux it is VERSION_ID of /etc/os-release (else /usr/lib/os-release), unquoted.
// Only when neither names one and the `sw_vers` program exists (/usr/bin/sw_vers) is its
// `-productVersion` output, trimmed, used. "unknown" when nothing gives a text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::os_version {

// VERSION_ID of an os-release text (shell-style: unquoted, or in single or double quotes
// with backslash escapes inside double quotes); none when absent or empty.
std::optional<std::string> version_id_of(std::string_view os_release_text);

// The version from the first readable os-release file that names one, else from running
// `sw_vers` when given and present, else "unknown".
std::string product_version_from(const std::vector<std::filesystem::path>& os_release_files,
                                 const std::optional<std::filesystem::path>& sw_vers);

// product_version_from with /etc/os-release, /usr/lib/os-release and /usr/bin/sw_vers.
std::string product_version();

}  // namespace platform::os_version
