// The search environment of this machine for the command-line tool detection
// (folders.h): the known folders, PATH, NVM_SYMLINK, and on Linux npm's prefix
// (NPM_CONFIG_PREFIX, else the last `prefix` line of ~/.npmrc, absolute or "~/..."),
// PNPM_HOME and NVM_BIN when absolute, and the bin folders of the Node versions that nvm
// keeps below ~/.nvm/versions/node (sorted by name). Nothing here fails: what cannot be
// read is left out.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/cli_detect/folders.h"

namespace cli_detect {

// Reads one environment variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup process_env_lookup();

struct KnownFolders {
  std::optional<std::filesystem::path> profile;
  std::optional<std::filesystem::path> roaming;
  std::optional<std::filesystem::path> local;
};
// Profile, RoamingAppData and LocalAppData of platform/known_folders.h.
KnownFolders machine_known_folders();

// The npm prefix of an .npmrc text: the value of its last `prefix` assignment (blanks and
// one pair of quotes removed), "~/" expanded with `profile`; none unless absolute.
std::optional<std::string> npmrc_prefix(std::string_view npmrc_text, std::string_view profile);

// The environment from the given folders and variables (the files ~/.npmrc and
// ~/.nvm/versions/node are read below the profile folder).
SearchEnvironment search_environment(const KnownFolders& folders, const EnvLookup& env);
// search_environment of this machine and process.
SearchEnvironment search_environment();

}  // namespace cli_detect
