#include "platform/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace platform {

std::optional<std::string> read_file_bounded(const std::filesystem::path& path, std::size_t max, Follow follow,
                                             Require require) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow == Follow::no_links ? O_NOFOLLOW : 0);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return std::nullopt;
  if (require == Require::regular_file) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(st.st_size) > max) return std::nullopt;
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return out;
    if (out.size() + static_cast<std::size_t>(n) > max) return std::nullopt;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

std::expected<OpenedRegularFile, OpenFailure> open_regular_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(errno == ENOENT || errno == ENOTDIR ? OpenFailure::missing : OpenFailure::failed);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(OpenFailure::failed);
  if (!S_ISREG(st.st_mode)) return std::unexpected(OpenFailure::not_regular);
  return OpenedRegularFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

std::optional<std::size_t> read_some(int fd, char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::nullopt;
  }
}

}  // namespace platform
