// Small file-system steps shared by the Linux implementations of the platform layer.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/error.h"

namespace platform::linux_fs {

// True when the open object carries a POSIX access ACL or (folders) a default ACL.
bool has_posix_acl(int fd);

// Removes the access ACL and the default ACL of the open object; absent ones and file
// systems without ACLs are no error.
Status remove_posix_acl(int fd);

// Makes the open object `uid`'s alone with exactly `mode` (0700 or 0600): takes
// ownership when another uid owns it (only root may), removes ACL entries, sets the mode
// with fchmod whatever the umask. An object that already matches is not written.
Status make_owner_only(int fd, const struct stat& st, unsigned uid, unsigned mode);

// Creates every missing folder of `path` (the path itself included) with mode 0700, set
// with fchmod whatever the umask. Existing folders, and symbolic links above `path`,
// are taken as they are.
Status create_missing_folders(const std::string& path);

// `path` without trailing slashes ("/" stays "/"). A trailing slash would make the kernel
// follow a symbolic link in the last step even with O_NOFOLLOW.
std::string strip_trailing_slashes(std::string path);

}  // namespace platform::linux_fs
