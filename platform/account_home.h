// The home folder of an account as the user database of the system has it.
#pragma once

#include <filesystem>
#include <optional>

namespace platform {

// The home folder of the account `uid`: an absolute path, or none when the account or its
// home folder is unknown.
std::optional<std::filesystem::path> account_home(unsigned uid);

}  // namespace platform
