#include "app/integration/hook_exe_trust/vetted_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/device_key/crypto_util.h"

namespace hook_exe_trust {
namespace {

constexpr std::size_t kMaxRead = 64u << 20;

std::unexpected<base::Error> sys_fail(std::string_view what, const fs::path& p, int err) {
  return base::fail(std::string(what) + " " + p.string() + ": " + std::strerror(err));
}

// The plain names of `target` below `root`; fails unless the target is the root or lies
// below it by whole components with no ".", ".." or empty name.
base::Result<std::vector<std::string>> names_below(const fs::path& root, const fs::path& target) {
  if (!root.is_absolute() || !target.is_absolute()) return base::fail("paths must be absolute");
  auto r = root.begin();
  auto t = target.begin();
  for (; r != root.end(); ++r, ++t) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (t == target.end() || *t != *r) return base::fail(target.string() + " does not lie below " + root.string());
  }
  std::vector<std::string> names;
  for (; t != target.end(); ++t) {
    const std::string n = t->string();
    if (n.empty()) continue;
    if (n == "." || n == ".." || n.find('\0') != std::string::npos) return base::fail("only plain names below the root folder");
    names.push_back(n);
  }
  return names;
}

base::Result<platform::UniqueFd> open_root(const fs::path& root) {
  const int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return sys_fail("the root folder cannot be opened:", root, errno);
  return platform::UniqueFd(fd);
}

// Walks `names` from the open root; every folder must exist and be trusted.
base::Result<platform::UniqueFd> walk(platform::UniqueFd dir, const fs::path& root, const std::vector<std::string>& names,
                                      const TrustedOwners& owners) {
  fs::path at = root;
  for (const std::string& n : names) {
    at /= n;
    const int fd = ::openat(dir.get(), n.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return sys_fail("cannot open the folder", at, errno);
    platform::UniqueFd next(fd);
    if (auto st = check_trusted(next.get(), true, owners); !st) return base::fail(at.string() + ": " + st.error().message);
    dir = std::move(next);
  }
  return dir;
}

}  // namespace

bool TrustedOwners::contains(std::uint32_t uid) const { return std::find(uids.begin(), uids.end(), uid) != uids.end(); }

bool is_below(const fs::path& root, const fs::path& path) { return names_below(root, path).has_value(); }

base::Status check_trusted(int fd, bool folder_expected, const TrustedOwners& owners) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::fail(std::string("cannot look at it: ") + std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return base::fail("it is a symbolic link");
  if (folder_expected && !S_ISDIR(st.st_mode)) return base::fail("it is not a folder");
  if (!folder_expected) {
    if (!S_ISREG(st.st_mode)) return base::fail("it is not a regular file");
    if (st.st_nlink != 1) return base::fail("it has more than one name");
  }
  if (!owners.contains(st.st_uid)) return base::fail("its owner is not trusted");
  // With POSIX ACL entries the group bits are the ACL mask, so a write grant to a named
  // user or group is effective only when it shows here as group write.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return base::fail("it is writable by others");
  return {};
}

base::Result<std::vector<fs::path>> check_folder_chain(const fs::path& root, const fs::path& target,
                                                       const TrustedOwners& owners) {
  auto names = names_below(root, target);
  if (!names) return std::unexpected(names.error());
  auto dir = open_root(root);
  if (!dir) return std::unexpected(dir.error());
  std::vector<fs::path> missing;
  fs::path at = root;
  platform::UniqueFd cur = std::move(*dir);
  for (const std::string& n : *names) {
    at /= n;
    if (!missing.empty()) {
      missing.push_back(at);
      continue;
    }
    const int fd = ::openat(cur.get(), n.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) {
        missing.push_back(at);
        continue;
      }
      return sys_fail("cannot open the folder", at, errno);
    }
    platform::UniqueFd next(fd);
    if (auto st = check_trusted(next.get(), true, owners); !st) return base::fail(at.string() + ": " + st.error().message);
    cur = std::move(next);
  }
  return missing;
}

base::Status create_folders(const std::vector<fs::path>& missing, const TrustedOwners& owners) {
  for (const fs::path& f : missing) {
    if (::mkdir(f.c_str(), 0755) == 0) {
      ::chmod(f.c_str(), 0755);  // whatever the umask
      continue;
    }
    if (errno != EEXIST) return sys_fail("cannot create", f, errno);
    const int fd = ::open(f.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return sys_fail("cannot open the folder", f, errno);
    platform::UniqueFd opened(fd);
    if (auto st = check_trusted(fd, true, owners); !st) return base::fail(f.string() + ": " + st.error().message);
  }
  return {};
}

base::Result<platform::UniqueFd> open_vetted(const fs::path& root, const fs::path& path, bool folder_expected,
                                             const TrustedOwners& owners) {
  auto names = names_below(root, path);
  if (!names) return std::unexpected(names.error());
  if (names->empty()) return base::fail("the root itself is not a managed object");
  const std::string last = names->back();
  names->pop_back();
  auto root_fd = open_root(root);
  if (!root_fd) return std::unexpected(root_fd.error());
  auto dir = walk(std::move(*root_fd), root, *names, owners);
  if (!dir) return std::unexpected(dir.error());
  const int flags = folder_expected ? (O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                    : (O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const int fd = ::openat(dir->get(), last.c_str(), flags);
  if (fd < 0) return sys_fail("cannot open", path, errno);
  platform::UniqueFd opened(fd);
  if (auto st = check_trusted(fd, folder_expected, owners); !st) return base::fail(path.string() + ": " + st.error().message);
  return opened;
}

base::Result<std::optional<std::string>> read_vetted_file(const fs::path& root, const fs::path& path,
                                                          const TrustedOwners& owners) {
  auto names = names_below(root, path);
  if (!names) return std::unexpected(names.error());
  if (names->empty()) return base::fail("the root itself is not a file");
  // A missing folder or file on the way: the file is missing.
  const fs::path parent = path.parent_path();
  auto missing = check_folder_chain(root, parent, owners);
  if (!missing) return std::unexpected(missing.error());
  if (!missing->empty()) return std::optional<std::string>();
  auto fd = open_vetted(root, path, false, owners);
  if (!fd) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(fd.error());
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_fail("cannot read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxRead) return base::fail(path.string() + " is too large");
  }
  return std::optional<std::string>(std::move(out));
}

std::string temporary_name(const fs::path& target, std::uint64_t random) {
  const std::string name = target.filename().string();
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random));
  return stem + "." + hex + ".tmp." + ext;
}

bool accept_any(const fs::path&) { return true; }

WriteResult write_file_atomically(const fs::path& folder, const fs::path& target, std::string_view bytes,
                                  const Verification& verify, std::uint32_t mode) {
  if (target.parent_path() != folder || target.filename().empty()) return WriteResult::failed;
  const int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirfd < 0) return WriteResult::failed;
  platform::UniqueFd dir(dirfd);
  std::array<std::uint8_t, 8> rnd{};
  if (!crypto_util::system_random(rnd)) return WriteResult::failed;
  std::uint64_t r = 0;
  for (std::uint8_t b : rnd) r = (r << 8) | b;
  const std::string tmp = temporary_name(target, r);
  const fs::path tmp_path = folder / tmp;
  const int fd = ::openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return WriteResult::failed;
  bool ok = ::fchmod(fd, mode) == 0;
  std::string_view rest = bytes;
  while (ok && !rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  struct stat st {};
  ok = ok && ::fstat(dirfd, &st) == 0 && S_ISDIR(st.st_mode);
  if (!ok) {
    ::unlinkat(dirfd, tmp.c_str(), 0);
    return WriteResult::failed;
  }
  if (!verify(tmp_path)) {
    ::unlinkat(dirfd, tmp.c_str(), 0);
    return WriteResult::refused;
  }
  if (::renameat(dirfd, tmp.c_str(), dirfd, target.filename().c_str()) != 0) {
    ::unlinkat(dirfd, tmp.c_str(), 0);
    return WriteResult::failed;
  }
  ::fsync(dirfd);
  return WriteResult::written;
}

}  // namespace hook_exe_trust
