#include "platform/log_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/utf8.h"

namespace platform::log_dir {
namespace {

std::int64_t mtime_of(const struct stat& st) {
  const std::int64_t s = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return s < 0 ? 0 : s;
}

EntryKind kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISREG(mode)) return EntryKind::regular;
  if (S_ISLNK(mode)) return EntryKind::link;
  return EntryKind::other;
}

}  // namespace

Result<std::vector<Entry>> list(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_os_error();
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int e = errno;
    ::close(fd);
    return os_error(e);
  }
  std::vector<Entry> out;
  errno = 0;
  while (const dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      errno = 0;
      continue;
    }
    Entry e;
    e.name = d->d_name;
    e.kind = kind_of(st.st_mode);
    e.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
    e.mtime_secs = mtime_of(st);
    e.dev = static_cast<std::uint64_t>(st.st_dev);
    e.ino = static_cast<std::uint64_t>(st.st_ino);
    out.push_back(std::move(e));
  }
  const int e = errno;
  ::closedir(dir);
  if (e != 0) return os_error(e);
  return out;
}

std::optional<FolderId> folder_id(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<LogFile> LogFile::open(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return last_os_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_os_error();
  if (!S_ISREG(st.st_mode)) return fail(ErrorKind::invalid_input, "not a regular file");
  LogFile f(std::move(fd));
  f.dev_ = static_cast<std::uint64_t>(st.st_dev);
  f.ino_ = static_cast<std::uint64_t>(st.st_ino);
  return f;
}

Result<std::uint64_t> LogFile::size() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return last_os_error();
  return st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t> LogFile::read_at(std::uint64_t offset, std::span<char> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void will_read(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  (void)::posix_fadvise(fd.get(), static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

std::string path_key(const std::filesystem::path& path) { return base::utf8::lossy(path.native()); }

}  // namespace platform::log_dir
