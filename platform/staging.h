// A private staging folder beside a folder that is to be replaced, the files written into
// it, and the exchange of the two folders in one step: what the updater needs to put a
// new per-user installation in place without a moment in which neither version is whole.
//
// The staging folder is made with mkdtemp (an unpredictable name, mode 0700) in the
// parent of the target, so both lie on one file system and renameat2(RENAME_EXCHANGE) can
// swap them. Everything below it is created with O_EXCL and O_NOFOLLOW, one name at a
// time, so nothing written there can land outside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "platform/unique_fd.h"

namespace platform::staging {

namespace fs = std::filesystem;

// "<parent of target>/.<name of target>.update-XXXXXX", owner-only.
base::Result<fs::path> make_beside(const fs::path& target);

// Creates the folder `rel` (a "/"-separated relative path of plain names) below `root`,
// with the folders on the way; an existing folder is kept.
base::Status make_folder(const fs::path& root, std::string_view rel);
// Creates the new file `rel` below `root` (its folders made on the way) with the
// permission bits `mode` (reduced to rwx of the owner), opened for writing.
base::Result<UniqueFd> create_file(const fs::path& root, std::string_view rel, std::uint32_t mode);
// Writes all of `bytes`.
base::Status write_all(int fd, std::string_view bytes);

// Swaps the two paths in one step (both must exist).
base::Status exchange(const fs::path& a, const fs::path& b);

// Removes the tree at `path` without following links; nothing when it does not exist.
void remove_tree(const fs::path& path);

}  // namespace platform::staging
