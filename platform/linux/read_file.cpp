#include "platform/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace platform {

std::optional<std::string> read_file_bounded(const std::filesystem::path& path, std::size_t max, Follow follow) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow == Follow::no_links ? O_NOFOLLOW : 0);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return std::nullopt;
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

}  // namespace platform
