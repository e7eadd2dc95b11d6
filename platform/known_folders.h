// Known folders of the current user and of the machine.
//
// On Linux: Profile is $HOME (else the home folder of the user's account entry);
// LocalAppData is $XDG_DATA_HOME or <Profile>/.local/share; RoamingAppData is
// $XDG_CONFIG_HOME or <Profile>/.config; Downloads is XDG_DOWNLOAD_DIR of
// <RoamingAppData>/user-dirs.dirs or <Profile>/Downloads; ProgramData is /etc; Program
// Files is /opt. A variable that is empty or holds a relative path counts as missing.
// The System and Windows folders have no counterpart and are none.
#pragma once

#include <filesystem>
#include <optional>

namespace platform::windows::util {

enum class KnownFolder {
  local_app_data,
  roaming_app_data,
  profile,
  downloads,
  program_data,
  program_files,
  system,
  windows,
};

// The folder's absolute path, or none when it is unknown. Creates nothing.
std::optional<std::filesystem::path> known_folder_path(KnownFolder folder);

}  // namespace platform::windows::util
