#include "app/agent/shell_wiring/quit_relay.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

namespace shell_wiring {
namespace {

int g_relay_write = -1;

void on_quit_signal(int) {
  const int saved = errno;
  const char byte = 1;
  if (g_relay_write >= 0) (void)::write(g_relay_write, &byte, 1);
  errno = saved;
}

}  // namespace

void relay_quit_signals(platform::shell::Shell& shell) {
  static std::once_flag once;
  std::call_once(once, [&shell] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    g_relay_write = fds[1];
    sigset_t quit;
    sigemptyset(&quit);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&quit, sig);
    // The relay itself never takes the signals.
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &quit, &old);
    std::thread([&shell, read_fd = fds[0]] {
      pthread_setname_np(pthread_self(), "quit-relay");
      char byte;
      for (;;) {
        const ssize_t n = ::read(read_fd, &byte, 1);
        if (n == 1) shell.request_exit(0);
        else if (n < 0 && errno == EINTR) continue;
        else return;
      }
    }).detach();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    struct sigaction sa {};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  });
}

}  // namespace shell_wiring
