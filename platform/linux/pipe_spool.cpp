#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/pipe.h"

namespace platform::pipe {
namespace fs = std::filesystem;

platform::Status append_to_spool_file(const fs::path& state_dir, std::string_view line) {
  const fs::path path = state_dir / std::string(kSpoolFileName);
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

}  // namespace platform::pipe
