#include "platform/elevation.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace platform::elevation {
namespace {

int exit_code_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

}  // namespace

Waited spawn_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args, std::int64_t wait_ms,
                      const base::Clock& clock, base::Sleeper& sleeper) {
  if (!program.is_absolute()) return {Waited::Kind::not_started, ENOENT};
  std::vector<std::string> words;
  words.push_back(program.string());
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return {Waited::Kind::not_started, rc};

  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const std::int64_t deadline = clock.monotonic_ms() + wait_ms;
  for (;;) {
    bool ended = false;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ended = ::poll(&p, 1, 0) == 1;
    } else {
      siginfo_t probe{};
      ended = ::waitid(P_PID, static_cast<id_t>(pid), &probe, WEXITED | WNOHANG | WNOWAIT) == 0 && probe.si_pid == pid;
    }
    if (ended) {
      siginfo_t info{};
      int w;
      do w = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED);
      while (w < 0 && errno == EINTR);
      if (pidfd >= 0) ::close(pidfd);
      return {Waited::Kind::exited, exit_code_of(info)};
    }
    if (clock.monotonic_ms() >= deadline) break;
    sleeper.sleep_ms(50, nullptr);
  }
  if (pidfd >= 0) ::close(pidfd);
  // Left running; its exit is collected when it comes, so it never lingers as a zombie.
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {Waited::Kind::still_running, 0};
}

}  // namespace platform::elevation
