#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/pipe.h"

namespace platform::pipe {
namespace fs = std::filesystem;

platform::Status append_to_spool_file(const fs::path& state_dir, std::string_view line) {
  const fs::path path = state_dir / std::string(kSpoolFileName);
  // The agent's replay renames the spool and then takes an exclusive lock on it before
  // reading. A line is written only under a shared lock, and only while the open file is
  // still the one the spool's name points at: a file renamed away for replay is left for
  // a new spool, so no line lands in a file that has been read already.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto fd = owner_only_fs::open_file_below_root(state_dir, path, owner_only_fs::Access::append);
    if (!fd && fd.error().is_not_found()) {
      // Create-new never truncates; another hook may have created the file a moment ago.
      (void)owner_only_fs::create_file_below_root(state_dir, path);
      fd = owner_only_fs::open_file_below_root(state_dir, path, owner_only_fs::Access::append);
    }
    if (!fd) return std::unexpected(fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return platform::last_os_error();
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
      return platform::fail(platform::ErrorKind::invalid_input, path.string() + " is not a regular file of the current user");
    if (::flock(fd->get(), LOCK_SH | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK || errno == EINTR) continue;  // being replayed: take the new spool
      return platform::last_os_error();
    }
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || named.st_ino != st.st_ino || named.st_dev != st.st_dev) continue;
    if (static_cast<std::uint64_t>(st.st_size) >= kSpoolLimit)
      return platform::fail(platform::ErrorKind::other, "the spool file is full");
    ssize_t n;
    do {
      n = ::write(fd->get(), line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return platform::last_os_error();
    if (static_cast<std::size_t>(n) != line.size())
      return platform::fail(platform::ErrorKind::other, "the spool line was cut short");
    return {};
  }
  return platform::fail(platform::ErrorKind::other, "the spool file is being replayed");
}

}  // namespace platform::pipe
