#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/pipe.h"

namespace platform::pipe {

platform::Result<BoundedInput> read_bounded(int fd, std::size_t max_bytes, std::chrono::milliseconds drain) {
  BoundedInput in;
  char chunk[65536];
  while (in.bytes.size() < max_bytes) {
    const std::size_t want = std::min(sizeof chunk, max_bytes - in.bytes.size());
    const ssize_t n = ::read(fd, chunk, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::last_os_error();
    }
    if (n == 0) return in;
    in.bytes.append(chunk, static_cast<std::size_t>(n));
  }
  // The limit is reached: whatever follows is read and thrown away, for a bounded time.
  const auto until = std::chrono::steady_clock::now() + drain;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    in.cut = true;
  }
  return in;
}

}  // namespace platform::pipe
