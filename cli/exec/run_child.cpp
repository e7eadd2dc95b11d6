#include "cli/exec/run_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform/error.h"

extern char** environ;

namespace exec {
namespace {

// The signals passed on to the child. SIGINT is not among them: the terminal's Ctrl-C
// reaches the child itself (it shares the tool's process group), so the tool only
// absorbs its own.
constexpr int kRelayed[] = {SIGTERM, SIGHUP, SIGQUIT};

// Shared with the handlers, which may run on any thread of the tool.
std::atomic<unsigned> g_pending{0};  // bit n: signal n arrived and is not passed on yet
volatile std::sig_atomic_t g_wake_fd = -1;

void on_interrupt(int) {}

void on_relayed(int sig, siginfo_t* info, void*) {
  // A signal the kernel generated for a terminal (hang-up, Ctrl-\) went to the whole
  // foreground process group, the child included: it is not sent twice.
  if (info != nullptr && info->si_code == SI_KERNEL) return;
  const int saved = errno;
  g_pending.fetch_or(1u << sig);
  const int fd = g_wake_fd;
  if (fd >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

// While it lives: SIGINT absorbed by a handler, SIGTERM, SIGHUP and SIGQUIT caught to be
// passed on to the child, each woken through a pipe; the previous dispositions back
// after. A signal the tool was started with ignored stays ignored (and so it is for the
// child, which inherits that), as it would be without the tool in between.
class SignalRelay {
 public:
  SignalRelay() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      read_fd_ = fds[0];
      write_fd_ = fds[1];
    }
    g_pending.store(0);
    g_wake_fd = write_fd_;
    install(SIGINT, false);
    if (write_fd_ >= 0)
      for (int sig : kRelayed) install(sig, true);
  }
  ~SignalRelay() {
    for (auto& [sig, previous] : installed_) ::sigaction(sig, &previous, nullptr);
    g_wake_fd = -1;
    if (read_fd_ >= 0) ::close(read_fd_);
    if (write_fd_ >= 0) ::close(write_fd_);
  }
  SignalRelay(const SignalRelay&) = delete;
  SignalRelay& operator=(const SignalRelay&) = delete;

  // The signals whose handler is the relay's: the child starts with them at default.
  sigset_t handled() const {
    sigset_t set;
    sigemptyset(&set);
    for (const auto& entry : installed_) sigaddset(&set, entry.first);
    return set;
  }
  // Readable when a relayed signal arrived.
  int wake_fd() const { return read_fd_; }

  // Sends the signals that arrived since the last call on to `pid`, which the caller has
  // not reaped (so the pid is still the child's).
  void pass_on(pid_t pid) {
    char drain[64];
    while (read_fd_ >= 0 && ::read(read_fd_, drain, sizeof drain) > 0) {
    }
    const unsigned pending = g_pending.exchange(0);
    for (int sig : kRelayed)
      if ((pending & (1u << sig)) != 0) ::kill(pid, sig);
  }

 private:
  void install(int sig, bool relayed) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
    struct sigaction sa {};
    if (relayed) {
      sa.sa_sigaction = on_relayed;
      sa.sa_flags = SA_SIGINFO | SA_RESTART;
    } else {
      sa.sa_handler = on_interrupt;
      sa.sa_flags = 0;  // no SA_RESTART: an interrupt ends the current wait early
    }
    sigemptyset(&sa.sa_mask);
    struct sigaction previous {};
    if (::sigaction(sig, &sa, &previous) == 0) installed_.emplace_back(sig, previous);
  }

  int read_fd_ = -1;
  int write_fd_ = -1;
  std::vector<std::pair<int, struct sigaction>> installed_;
};

std::string os_text(int code) { return platform::os_error(code).error().message; }

int status_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;  // CLD_KILLED, CLD_DUMPED
}

// Waits for `pid`, looking at it on each tick, when its pidfd (when there is one, -1
// otherwise) says it ended and when a signal arrived, which is passed on to it.
base::Result<int> wait_for(pid_t pid, int pidfd, SignalRelay& relay) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) != 0) {
      if (errno == EINTR) continue;
      return base::fail(os_text(errno));
    }
    if (info.si_pid == pid) return status_of(info);
    relay.pass_on(pid);
    pollfd p[2] = {{pidfd, POLLIN, 0}, {relay.wake_fd(), POLLIN, 0}};
    const int r = ::poll(p, 2, static_cast<int>(kChildPollTick.count()));
    if (r < 0 && errno != EINTR) return base::fail(os_text(errno));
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

  SignalRelay relay;

  posix_spawn_file_actions_t actions;
  if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) return base::fail(os_text(rc));
  // Only the standard streams pass: every other descriptor of the tool (the proxy's
  // listener and connections, pipes, files) is closed in the child, whether or not it
  // was opened close-on-exec.
  if (int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3); rc != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return base::fail(os_text(rc));
  }
  posix_spawnattr_t attr;
  if (int rc = ::posix_spawnattr_init(&attr); rc != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return base::fail(os_text(rc));
  }
  sigset_t empty;
  sigemptyset(&empty);
  const sigset_t defaults = relay.handled();
  ::posix_spawnattr_setsigmask(&attr, &empty);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::fflush(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, command.program.c_str(), &actions, &attr, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return base::fail(os_text(rc));

  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  auto result = wait_for(pid, pidfd, relay);
  if (pidfd >= 0) ::close(pidfd);
  return result;
}

}  // namespace exec
