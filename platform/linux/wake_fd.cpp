#include "platform/wake_fd.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

Result<WakeFd> WakeFd::create() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return last_os_error();
  return WakeFd(UniqueFd(fd));
}

void WakeFd::signal() const {
  const std::uint64_t one = 1;
  // The counter only has to be non-zero; a full counter (EAGAIN) is readable already.
  while (::write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool WakeFd::signalled() const {
  pollfd p{fd_.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

namespace {
std::int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}
}  // namespace

Result<short> poll_or_wake(int fd, short events, const WakeFd& wake, int timeout_ms) {
  pollfd p[2] = {{fd, events, 0}, {wake.fd(), POLLIN, 0}};
  const std::int64_t deadline = timeout_ms < 0 ? 0 : monotonic_ms() + timeout_ms;
  for (;;) {
    int left = -1;
    if (timeout_ms >= 0) {
      const std::int64_t rest = deadline - monotonic_ms();
      left = rest > 0 ? static_cast<int>(rest) : 0;
    }
    const int r = ::poll(p, 2, left);
    if (r < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    if (r == 0 || (p[1].revents & POLLIN)) return static_cast<short>(0);
    return p[0].revents;
  }
}

}  // namespace platform
