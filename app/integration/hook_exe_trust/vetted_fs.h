// File access of the elevated helper below the machine-wide roots (/opt, /etc): a path is
// used only when every folder from the root down is a real folder (never a symbolic link,
// walked one name at a time with openat and O_NOFOLLOW) owned by a trusted account and
// writable by no one else, and a file only when it is a plain file with one name and the
// same owner rules. New content arrives through a temporary file in the target's folder,
// created exclusively, verified, then renamed over the target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/unique_fd.h"

namespace hook_exe_trust {

namespace fs = std::filesystem;

// The owners trusted for machine-wide objects: on Linux the three administrative accounts
// of the Windows design (Administrators, LocalSystem, TrustedInstaller) are all root.
struct TrustedOwners {
  std::vector<std::uint32_t> uids{0};
  bool contains(std::uint32_t uid) const;
};

// Whether the open object (any descriptor, O_PATH included) may be trusted: its owner is
// trusted, no group or other write bit is set, and no POSIX ACL entry grants another
// user or group write access; a file must be regular with exactly one name.
base::Status check_trusted(int fd, bool folder_expected, const TrustedOwners& owners);

// The folders of `target` (a folder) below `root` that do not exist yet, root-most first;
// fails when the root is not a folder, the target is not below the root by plain names,
// or an existing folder of the chain is not trusted. The root's owner is not examined.
base::Result<std::vector<fs::path>> check_folder_chain(const fs::path& root, const fs::path& target,
                                                       const TrustedOwners& owners);

// Creates the listed folders (0755), one level each; one that appeared meanwhile must be
// trusted.
base::Status create_folders(const std::vector<fs::path>& missing, const TrustedOwners& owners);

// Opens `path` (folder or file as expected) after vetting every folder from `root` down;
// the descriptor is O_PATH for a folder, O_RDONLY for a file.
base::Result<platform::UniqueFd> open_vetted(const fs::path& root, const fs::path& path, bool folder_expected,
                                             const TrustedOwners& owners);

// None when the file is missing, its bytes when it is a trusted file, else a failure.
base::Result<std::optional<std::string>> read_vetted_file(const fs::path& root, const fs::path& path,
                                                          const TrustedOwners& owners);

enum class WriteResult { written, refused, failed };
using Verification = std::function<bool(const fs::path& temporary)>;

// The temporary name of a write of `target`: stem, ".", 16 hex digits, ".tmp.", extension.
std::string temporary_name(const fs::path& target, std::uint64_t random);

// Writes `bytes` to `target` in `folder` through a temporary file (mode `mode`, fsync),
// asks `verify` about the temporary file, and renames it over the target only then.
WriteResult write_file_atomically(const fs::path& folder, const fs::path& target, std::string_view bytes,
                                  const Verification& verify, std::uint32_t mode);

// A verification that accepts every file.
bool accept_any(const fs::path&);

// True when `path` lies below `root` (or is it) by whole components.
bool is_below(const fs::path& root, const fs::path& path);

}  // namespace hook_exe_trust
