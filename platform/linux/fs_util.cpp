#include "platform/linux/fs_util.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/unique_fd.h"

namespace platform::linux_fs {
namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";

bool no_such_attribute(int err) { return err == ENODATA || err == EOPNOTSUPP || err == ENOTSUP; }

bool has_attribute(int fd, const char* name) {
  ssize_t n = ::fgetxattr(fd, name, nullptr, 0);
  if (n < 0 && errno == EBADF) {
    // A metadata-only (O_PATH) descriptor: ask through its /proc link.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    n = ::getxattr(link, name, nullptr, 0);
  }
  // An error other than "no such attribute" counts as present, so that callers try to
  // remove it and meet the real error.
  return n >= 0 || !no_such_attribute(errno);
}

}  // namespace

bool has_posix_acl(int fd) { return has_attribute(fd, kAccessAcl) || has_attribute(fd, kDefaultAcl); }

Status remove_posix_acl(int fd) {
  for (const char* name : {kAccessAcl, kDefaultAcl}) {
    // A default ACL exists on folders only; removing it from a file answers ENODATA.
    if (::fremovexattr(fd, name) != 0 && !no_such_attribute(errno)) return last_os_error();
  }
  return {};
}

Status make_owner_only(int fd, const struct stat& st, unsigned uid, unsigned mode) {
  bool owner_ok = st.st_uid == uid;
  bool mode_ok = (st.st_mode & 07777) == mode;
  bool acl = has_posix_acl(fd);
  if (owner_ok && mode_ok && !acl) return {};
  if (!owner_ok && ::fchown(fd, uid, static_cast<gid_t>(-1)) != 0) return last_os_error();
  if (acl) {
    if (auto r = remove_posix_acl(fd); !r) return r;
  }
  // Always after the ACL removal: removing an ACL keeps the group bits of its mask.
  if (::fchmod(fd, mode) != 0) return last_os_error();
  return {};
}

Status create_missing_folders(const std::string& path) {
  std::string p = strip_trailing_slashes(path);
  if (p.empty()) return {};
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = p.find('/', pos + 1);
    std::string prefix = p.substr(0, pos);
    if (prefix.empty() || prefix.back() == '/') continue;  // "//" inside the path
    if (::mkdir(prefix.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return last_os_error();
    }
    UniqueFd fd(::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return last_os_error();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return last_os_error();
    if (auto r = make_owner_only(fd.get(), st, ::geteuid(), 0700); !r) return r;
  }
  return {};
}

std::string strip_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace platform::linux_fs
