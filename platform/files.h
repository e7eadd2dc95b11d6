// Owner-only file access below a trusted root folder.
//
// Every file and folder that the programs keep for the user is reached through these
// rules:
//   - a path is only used relative to a trusted root folder, and the part below the root
//     holds plain names only;
//   - no step of the path, the root included, may be a symbolic link (a "reparse point");
//     paths are walked with openat and O_NOFOLLOW, one name at a time;
//   - what is created or secured belongs to the current user alone: owner uid ours,
//     folders 0700, files 0600 (set with fchmod whatever the umask), no POSIX ACL entries.
// Every descriptor is opened O_CLOEXEC. Paths in messages are the full path of the chain
// element concerned as the caller gave it.
//
// Errors (platform::Error), word for word ({} is the path):
//   "a path with a NUL character"                              invalid input
//   "the root must be an absolute path without . or .."        invalid input
//   "the path must be the root folder or lie below it"         invalid input
//   "only plain names below the root folder"                   invalid input
//   "the file must lie inside the root folder"                 invalid input
//   "{} does not exist"                                        not found
//   "{} exists and is not a folder"                            already exists
//   "{} exists already"                                        already exists
//   "the file is a folder"                                     invalid input
//   "{} is a reparse point (a junction or a symbolic link); an owner-only path never goes
//    through one"                                              other, reparse_point set
// Failing system calls give their errno unchanged (ErrorKind::os). Nothing is rolled
// back: folders made before a failing element stay (they are owner-only already).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/identity.h"
#include "platform/unique_fd.h"

namespace owner_only_fs {

namespace fs = std::filesystem;

// Result of classifying a path without following it.
enum class PathKind { missing, folder, other };

// The access an open asks for.
enum class Access {
  none,        // no data access: the object is opened for its metadata only (O_PATH)
  read,        // O_RDONLY
  write,       // O_WRONLY
  read_write,  // O_RDWR
  append,      // O_WRONLY | O_APPEND
};

// Inheritance flags of the owner-only security of a folder and of a file.
inline constexpr std::uint8_t kFolderInheritance = 3;
inline constexpr std::uint8_t kFileInheritance = 0;

// The wanted security of an owner-only object: the current user as owner, and the mode
// (0700 for folders, 0600 for files); LocalSystem's SID is kept for callers that build
// peer checks from it.
struct OwnerOnlySecurity {
  platform::pipe::SidBytes user_sid;
  platform::pipe::SidBytes system_sid;
  std::uint32_t uid;
  std::uint32_t mode;
  std::uint8_t inheritance_flags;
};

// What an open object says about its security: owner, permission bits and whether it
// carries POSIX ACL entries (an access ACL, or a default ACL on a folder).
struct FileSecurity {
  platform::pipe::SidBytes owner_sid;
  std::uint32_t owner_uid;
  std::uint32_t mode;  // permission bits, st_mode & 07777
  bool has_acl;
};

struct OpenedFileInfo {
  platform::UniqueFd fd;
  platform::pipe::SidBytes owner_sid;
  std::uint32_t links;
  bool is_folder;
};

// The native form of `path` for the system calls; a NUL inside fails with invalid input
// "a path with a NUL character".
platform::Result<std::string> to_wide_path(const fs::path& path);

// The root, then one element per plain name of the target below it (the root alone when
// the target is the root). Empty and "." steps of the target are skipped.
platform::Result<std::vector<fs::path>> chain_below_root(const fs::path& root, const fs::path& target);

// Classifies `path` without following a symbolic link in its last step.
platform::Result<PathKind> refuse_reparse_point(const fs::path& path);

// Opens the existing `path` itself, never following a symbolic link in its last step
// (one there gives ReparsePoint). Folders open too with Access::none or Access::read.
platform::Result<platform::UniqueFd> open_no_follow(const fs::path& path, Access access);

// Owner, mode and ACL presence of an open object.
platform::Result<FileSecurity> read_owner_and_dacl(int fd);

// The wanted security: `inheritance_flags` kFolderInheritance for folders (mode 0700),
// kFileInheritance for files (mode 0600).
platform::Result<OwnerOnlySecurity> owner_only_security(std::uint8_t inheritance_flags);

// Every folder from `root` down to `target` exists afterwards and is owner-only. Missing
// folders above the root are made with mode 0700 and are otherwise left as they are.
platform::Status ensure_owner_only_folder(const fs::path& root, const fs::path& target);

// Makes the folder `path` (not followed if a symbolic link) owner-only as `security`
// says; a folder that already matches is not written.
platform::Status enforce_owner_only_folder(const fs::path& path, const OwnerOnlySecurity& security);

// Creates the new, empty, owner-only (0600) file `target` below `root` and returns it
// open for reading and writing. Never overwrites; folders are never created here.
platform::Result<platform::UniqueFd> create_file_below_root(const fs::path& root, const fs::path& target);

// Opens the existing file `target` below `root` with `access`. The checks on the target
// are made on the open descriptor, so the file checked is the file returned.
platform::Result<platform::UniqueFd> open_file_below_root(const fs::path& root, const fs::path& target,
                                                          Access access);

// Opens `path` (not followed) with `access` and describes it.
platform::Result<OpenedFileInfo> handle_file_info(const fs::path& path, Access access);

}  // namespace owner_only_fs
