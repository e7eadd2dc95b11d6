#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/linux/fs_util.h"

namespace owner_only_fs {
namespace {

using platform::ErrorKind;
using platform::Result;
using platform::Status;
using platform::UniqueFd;

std::unexpected<platform::Error> not_a_folder(const fs::path& p) {
  return platform::fail(ErrorKind::already_exists, p.string() + " exists and is not a folder");
}

std::unexpected<platform::Error> exists_already(const fs::path& p) {
  return platform::fail(ErrorKind::already_exists, p.string() + " exists already");
}

std::unexpected<platform::Error> inside_root_only() {
  return platform::fail(ErrorKind::invalid_input, "the file must lie inside the root folder");
}

// Splits on '/', dropping empty steps.
std::vector<std::string_view> split_steps(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= s.size()) {
    std::size_t end = s.find('/', pos);
    if (end == std::string_view::npos) end = s.size();
    if (end > pos) out.push_back(s.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// One element of a walk: a folder open for use as the next step's base, or what else
// stands there.
struct Step {
  PathKind kind = PathKind::missing;
  UniqueFd fd;  // set for folders
};

// Opens `name` below `dir` (AT_FDCWD and the full path for the root) as a folder without
// following a symbolic link, and classifies it; `shown` is the path for messages.
Result<Step> open_step(int dir, const std::string& name, const fs::path& shown) {
  Step s;
  s.fd.reset(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (s.fd) {
    s.kind = PathKind::folder;
    return s;
  }
  const int err = errno;
  if (err == ENOENT) return s;
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return s;
    return platform::os_error(err);
  }
  if (S_ISLNK(st.st_mode)) return platform::reparse_point(shown.string());
  if (S_ISDIR(st.st_mode)) return platform::os_error(err);  // a folder we may not open
  s.kind = PathKind::other;
  return s;
}

// The name to open for chain element `i`: the whole root, then one plain name.
std::string step_name(const std::vector<fs::path>& chain, std::size_t i) {
  if (i == 0) return platform::linux_fs::strip_trailing_slashes(chain[0].string());
  return chain[i].filename().string();
}

// Walks the folders chain[0 .. count) that must exist; returns the last one open.
Result<UniqueFd> walk_existing_folders(const std::vector<fs::path>& chain, std::size_t count) {
  UniqueFd dir;
  for (std::size_t i = 0; i < count; ++i) {
    auto step = open_step(i == 0 ? AT_FDCWD : dir.get(), step_name(chain, i), chain[i]);
    if (!step) return std::unexpected(step.error());
    if (step->kind == PathKind::missing)
      return platform::fail(ErrorKind::not_found, chain[i].string() + " does not exist");
    if (step->kind == PathKind::other) return not_a_folder(chain[i]);
    dir = std::move(step->fd);
  }
  return dir;
}

Status enforce_fd(int fd, const fs::path& shown, const OwnerOnlySecurity& security) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return platform::last_os_error();
  if (!S_ISDIR(st.st_mode)) return not_a_folder(shown);
  return platform::linux_fs::make_owner_only(fd, st, security.uid, security.mode);
}

int open_flags(Access access) {
  switch (access) {
    case Access::none:
      return O_PATH;
    case Access::read:
      return O_RDONLY;
    case Access::write:
      return O_WRONLY;
    case Access::read_write:
      return O_RDWR;
    case Access::append:
      return O_WRONLY | O_APPEND;
  }
  return O_PATH;
}

// Opens with O_NONBLOCK, so that a FIFO in the way cannot block the open, and clears it
// again on the open descriptor.
Result<UniqueFd> open_at_no_follow(int dir, const std::string& name, Access access, const fs::path& shown) {
  int flags = open_flags(access) | O_NOFOLLOW | O_CLOEXEC;
  if (access != Access::none) flags |= O_NOCTTY | O_NONBLOCK;
  UniqueFd fd(::openat(dir, name.c_str(), flags));
  if (!fd) {
    if (errno == ELOOP) return platform::reparse_point(shown.string());
    return platform::last_os_error();
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return platform::last_os_error();
  if (S_ISLNK(st.st_mode)) return platform::reparse_point(shown.string());
  if (access != Access::none) {
    int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return platform::last_os_error();
  }
  return fd;
}

}  // namespace

Result<std::string> to_wide_path(const fs::path& path) {
  const std::string& s = path.native();
  if (s.find('\0') != std::string::npos) return platform::fail(ErrorKind::invalid_input, "a path with a NUL character");
  return s;
}

Result<std::vector<fs::path>> chain_below_root(const fs::path& root, const fs::path& target) {
  auto r = to_wide_path(root);
  if (!r) return std::unexpected(r.error());
  auto t = to_wide_path(target);
  if (!t) return std::unexpected(t.error());

  auto root_steps = split_steps(*r);
  bool root_ok = !r->empty() && r->front() == '/';
  for (auto step : root_steps)
    if (step == "." || step == "..") root_ok = false;
  if (!root_ok) return platform::fail(ErrorKind::invalid_input, "the root must be an absolute path without . or ..");

  std::vector<std::string_view> target_steps;
  for (auto step : split_steps(*t))
    if (step != ".") target_steps.push_back(step);
  bool below = !t->empty() && t->front() == '/' && target_steps.size() >= root_steps.size();
  for (std::size_t i = 0; below && i < root_steps.size(); ++i) below = target_steps[i] == root_steps[i];
  if (!below) return platform::fail(ErrorKind::invalid_input, "the path must be the root folder or lie below it");

  std::vector<fs::path> chain;
  chain.emplace_back(platform::linux_fs::strip_trailing_slashes(*r));
  for (std::size_t i = root_steps.size(); i < target_steps.size(); ++i) {
    if (target_steps[i] == "..") return platform::fail(ErrorKind::invalid_input, "only plain names below the root folder");
    chain.push_back(chain.back() / std::string(target_steps[i]));
  }
  return chain;
}

Result<PathKind> refuse_reparse_point(const fs::path& path) {
  auto p = to_wide_path(path);
  if (!p) return std::unexpected(p.error());
  struct stat st {};
  if (::fstatat(AT_FDCWD, platform::linux_fs::strip_trailing_slashes(*p).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return PathKind::missing;
    return platform::last_os_error();
  }
  if (S_ISLNK(st.st_mode)) return platform::reparse_point(path.string());
  return S_ISDIR(st.st_mode) ? PathKind::folder : PathKind::other;
}

Result<UniqueFd> open_no_follow(const fs::path& path, Access access) {
  auto p = to_wide_path(path);
  if (!p) return std::unexpected(p.error());
  return open_at_no_follow(AT_FDCWD, platform::linux_fs::strip_trailing_slashes(*p), access, path);
}

Result<FileSecurity> read_owner_and_dacl(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return platform::last_os_error();
  return FileSecurity{platform::sid_for_uid(st.st_uid), static_cast<std::uint32_t>(st.st_uid),
                      static_cast<std::uint32_t>(st.st_mode & 07777), platform::linux_fs::has_posix_acl(fd)};
}

Result<OwnerOnlySecurity> owner_only_security(std::uint8_t inheritance_flags) {
  auto user = platform::windows::util::current_user_sid();
  if (!user) return std::unexpected(user.error());
  return OwnerOnlySecurity{*user, platform::local_system_sid(), static_cast<std::uint32_t>(::geteuid()),
                           (inheritance_flags & kFolderInheritance) ? 0700u : 0600u, inheritance_flags};
}

Status ensure_owner_only_folder(const fs::path& root, const fs::path& target) {
  auto chain = chain_below_root(root, target);
  if (!chain) return std::unexpected(chain.error());

  // Classify from the root down; the first missing element ends the walk.
  std::vector<UniqueFd> folders;
  for (std::size_t i = 0; i < chain->size(); ++i) {
    auto step = open_step(i == 0 ? AT_FDCWD : folders.back().get(), step_name(*chain, i), (*chain)[i]);
    if (!step) return std::unexpected(step.error());
    if (step->kind == PathKind::other) return not_a_folder((*chain)[i]);
    if (step->kind == PathKind::missing) break;
    folders.push_back(std::move(step->fd));
  }

  auto security = owner_only_security(kFolderInheritance);
  if (!security) return std::unexpected(security.error());

  if (folders.empty()) {
    // The root itself is missing: make the folders above it first.
    fs::path parent = (*chain)[0].parent_path();
    if (auto r = platform::linux_fs::create_missing_folders(parent.string()); !r) return r;
  }

  for (std::size_t i = 0; i < chain->size(); ++i) {
    const fs::path& shown = (*chain)[i];
    if (i < folders.size()) {
      if (auto r = enforce_fd(folders[i].get(), shown, *security); !r) return r;
      continue;
    }
    const int dir = i == 0 ? AT_FDCWD : folders.back().get();
    const std::string name = step_name(*chain, i);
    if (::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) return platform::last_os_error();
    // Made now, or made by someone else meanwhile: classify again and secure it. A new
    // folder is secured too, since the umask or a default ACL above may have changed it.
    auto step = open_step(dir, name, shown);
    if (!step) return std::unexpected(step.error());
    if (step->kind != PathKind::folder) return not_a_folder(shown);
    if (auto r = enforce_fd(step->fd.get(), shown, *security); !r) return r;
    folders.push_back(std::move(step->fd));
  }
  return {};
}

Status enforce_owner_only_folder(const fs::path& path, const OwnerOnlySecurity& security) {
  auto p = to_wide_path(path);
  if (!p) return std::unexpected(p.error());
  auto step = open_step(AT_FDCWD, platform::linux_fs::strip_trailing_slashes(*p), path);
  if (!step) return std::unexpected(step.error());
  if (step->kind == PathKind::missing) return platform::os_error(ENOENT);
  if (step->kind == PathKind::other) return not_a_folder(path);
  return enforce_fd(step->fd.get(), path, security);
}

Result<UniqueFd> create_file_below_root(const fs::path& root, const fs::path& target) {
  auto chain = chain_below_root(root, target);
  if (!chain) return std::unexpected(chain.error());
  if (chain->size() == 1) return inside_root_only();
  auto dir = walk_existing_folders(*chain, chain->size() - 1);
  if (!dir) return std::unexpected(dir.error());

  const fs::path& shown = chain->back();
  const std::string name = shown.filename().string();
  // The target, classified before and (after a lost race) again after the create.
  auto classify_existing = [&]() -> Result<UniqueFd> {
    struct stat st {};
    if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return platform::reparse_point(shown.string());
      return exists_already(shown);
    }
    if (errno == ENOENT) return UniqueFd();
    return platform::last_os_error();
  };
  if (auto existing = classify_existing(); !existing) return existing;

  UniqueFd fd(::openat(dir->get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (!fd) {
    if (errno != EEXIST) return platform::last_os_error();
    if (auto again = classify_existing(); !again) return again;
    return exists_already(shown);
  }
  struct stat st {};
  Status secured = ::fstat(fd.get(), &st) == 0 ? platform::linux_fs::make_owner_only(fd.get(), st, ::geteuid(), 0600)
                                                : Status(platform::last_os_error());
  if (!secured) {
    // Leave no file that is not owner-only behind.
    ::unlinkat(dir->get(), name.c_str(), 0);
    return std::unexpected(secured.error());
  }
  return fd;
}

Result<UniqueFd> open_file_below_root(const fs::path& root, const fs::path& target, Access access) {
  auto chain = chain_below_root(root, target);
  if (!chain) return std::unexpected(chain.error());
  if (chain->size() == 1) return inside_root_only();
  auto dir = walk_existing_folders(*chain, chain->size() - 1);
  if (!dir) return std::unexpected(dir.error());
  const fs::path& shown = chain->back();
  auto fd = open_at_no_follow(dir->get(), shown.filename().string(), access, shown);
  if (!fd) {
    if (fd.error().kind == ErrorKind::os && fd.error().os_code == EISDIR)
      return platform::fail(ErrorKind::invalid_input, "the file is a folder");
    return fd;
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return platform::last_os_error();
  if (S_ISDIR(st.st_mode)) return platform::fail(ErrorKind::invalid_input, "the file is a folder");
  return fd;
}

Result<OpenedFileInfo> handle_file_info(const fs::path& path, Access access) {
  auto fd = open_no_follow(path, access);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return platform::last_os_error();
  return OpenedFileInfo{std::move(*fd), platform::sid_for_uid(st.st_uid), static_cast<std::uint32_t>(st.st_nlink),
                        S_ISDIR(st.st_mode)};
}

}  // namespace owner_only_fs
