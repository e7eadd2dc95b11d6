#include "cli/exec/run_child.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform/error.h"

extern char** environ;

namespace exec {
namespace {

volatile std::sig_atomic_t g_interrupts = 0;

void on_interrupt(int) { g_interrupts = g_interrupts + 1; }

// SIGINT absorbed by a handler for as long as it lives; the previous disposition back
// after. Nothing is installed when SIGINT was ignored already.
class InterruptAbsorber {
 public:
  InterruptAbsorber() {
    struct sigaction current {};
    if (::sigaction(SIGINT, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: an interrupt ends the current wait early
    installed_ = ::sigaction(SIGINT, &sa, &previous_) == 0;
  }
  ~InterruptAbsorber() {
    if (installed_) ::sigaction(SIGINT, &previous_, nullptr);
  }
  InterruptAbsorber(const InterruptAbsorber&) = delete;
  InterruptAbsorber& operator=(const InterruptAbsorber&) = delete;

  bool installed() const { return installed_; }

 private:
  struct sigaction previous_ {};
  bool installed_ = false;
};

std::string os_text(int code) { return platform::os_error(code).error().message; }

int status_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;  // CLD_KILLED, CLD_DUMPED
}

// Waits for `pid` with a pidfd, looking at it on each tick and on each interrupt.
base::Result<int> wait_with_pidfd(pid_t pid, int pidfd) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) != 0) {
      if (errno == EINTR) continue;
      return base::fail(os_text(errno));
    }
    if (info.si_pid == pid) return status_of(info);
    pollfd p{pidfd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(kChildPollTick.count()));
    if (r < 0 && errno != EINTR) return base::fail(os_text(errno));
  }
}

base::Result<int> wait_blocking(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) == 0) return status_of(info);
    if (errno != EINTR) return base::fail(os_text(errno));
  }
}

}  // namespace

std::vector<std::string> child_env_block(const std::vector<std::string>& base, const EnvPairs& additions) {
  std::vector<std::string> out = base;
  for (const auto& [name, value] : additions) {
    const std::string prefix = name + "=";
    bool replaced = false;
    for (auto& entry : out)
      if (entry.compare(0, prefix.size(), prefix) == 0) {
        entry = prefix + value;
        replaced = true;
      }
    if (!replaced) out.push_back(prefix + value);
  }
  return out;
}

base::Result<int> run_child(const ChildCommand& command) {
  if (command.raw_arguments) return base::fail("a command line for the command processor cannot be started here");
  if (command.program.find('/') == std::string::npos) return base::fail(os_text(ENOENT));

  std::vector<std::string> inherited;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) inherited.emplace_back(*e);
  std::vector<std::string> env = child_env_block(inherited, command.environment);
  std::vector<std::string> args;
  args.push_back(command.program);
  args.insert(args.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  InterruptAbsorber absorber;

  posix_spawnattr_t attr;
  if (int rc = ::posix_spawnattr_init(&attr); rc != 0) return base::fail(os_text(rc));
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  if (absorber.installed()) sigaddset(&defaults, SIGINT);
  ::posix_spawnattr_setsigmask(&attr, &empty);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::fflush(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, command.program.c_str(), nullptr, &attr, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) return base::fail(os_text(rc));

  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return wait_blocking(pid);
  auto result = wait_with_pidfd(pid, pidfd);
  ::close(pidfd);
  return result;
}

}  // namespace exec
