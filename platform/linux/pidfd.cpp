#include "platform/pidfd.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform::pidfd {

std::optional<UniqueFd> open(std::uint32_t pid) {
  if (pid == 0 || pid > 0x7FFFFFFFu) return std::nullopt;
  // The system call itself: the C library declares its wrapper without C linkage.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u));
  if (fd < 0) return std::nullopt;
  return UniqueFd(fd);
}

bool ended(int pidfd, int timeout_ms) {
  pollfd p{pidfd, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
  }
}

int send_kill(int pidfd) {
  if (::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0u) == 0) return 0;
  return errno;
}

}  // namespace platform::pidfd
