#include "platform/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_io.h"
#include "platform/linux/fs_util.h"
#include "platform/unique_fd.h"

namespace atomic_json {
namespace {

namespace fs = std::filesystem;

platform::Status rename_in(int dir_fd, const std::string& from, const std::string& to) {
  if (::renameat(dir_fd, from.c_str(), dir_fd, to.c_str()) != 0) return platform::last_os_error();
  return {};
}

}  // namespace

platform::Status write_file_atomically(const fs::path& target, std::string_view bytes) {
  return detail::write_file_atomically_with(target, bytes, rename_in);
}

namespace detail {

platform::Status write_file_atomically_with(const fs::path& target, std::string_view bytes, const RenameStep& rename) {
  if (target.native().find('\0') != std::string::npos)
    return platform::fail(platform::ErrorKind::invalid_input, "a path with a NUL character");
  if (!target.has_filename() || target.filename() == "." || target.filename() == "..")
    return platform::fail(platform::ErrorKind::invalid_input, "the target path has no file name");

  const fs::path folder = target.parent_path();
  if (!folder.empty()) {
    if (auto r = platform::linux_fs::create_missing_folders(folder.string()); !r) return r;
  }
  platform::UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return platform::last_os_error();

  const std::string name = target.filename().string();
  const std::string tmp_name = fs::path(name).replace_extension("json.tmp").string();

  // O_NOFOLLOW: a symbolic link planted as the temporary file is refused, not followed.
  platform::UniqueFd tmp(
      ::openat(dir.get(), tmp_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (!tmp) return platform::last_os_error();
  struct stat st {};
  if (::fstat(tmp.get(), &st) != 0) return platform::last_os_error();
  // A stale file from an earlier run, the umask or a default ACL of the folder may have
  // left other permissions: the new file is 0600 before a byte is written.
  if (auto r = platform::linux_fs::make_owner_only(tmp.get(), st, ::geteuid(), 0600); !r) return r;
  if (auto r = platform::write_all(tmp.get(), bytes); !r) return r;
  if (::fsync(tmp.get()) != 0) return platform::last_os_error();

  // The temporary file stays open through the rename and is closed after it.
  if (auto r = rename(dir.get(), tmp_name, name); !r) return r;
  tmp.reset();
  // A file system that cannot sync a folder answers EINVAL; the rename has happened.
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return platform::last_os_error();
  return {};
}

}  // namespace detail
}  // namespace atomic_json
