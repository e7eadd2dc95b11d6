#include "cli/exec/run_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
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

// The signals passed on to the child when another process sent them to the tool.
constexpr int kRelayed[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Shared with the handlers, which may run on any thread of the tool.
std::atomic<unsigned> g_pending{0};  // bit n: signal n arrived and is not passed on yet
volatile std::sig_atomic_t g_wake_fd = -1;

void on_relayed(int sig, siginfo_t* info, void*) {
  // A signal the kernel generated for a terminal (Ctrl-C, hang-up, Ctrl-\) went to the
  // whole foreground process group, the child included: it is not sent twice.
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

// While it lives: SIGINT, SIGTERM, SIGHUP and SIGQUIT caught to be passed on to the
// child, each woken through a pipe; the previous dispositions back after. A signal the tool was started with ignored stays ignored (and so it is for the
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
    if (write_fd_ >= 0)
      for (int sig : kRelayed) install(sig);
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
  void install(int sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
    struct sigaction sa {};
    sa.sa_sigaction = on_relayed;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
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

// Marks every descriptor from 3 on close-on-exec, in the child between fork and exec.
void close_others_on_exec() {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) == 0) return;
#endif
  for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// fork and execve, with the child bound to the tool's life: PR_SET_PDEATHSIG makes the
// kernel end it with SIGKILL when the tool goes (a SIGKILL of the tool included), and the
// check of the parent's pid after it closes the race with a tool that went before the
// request was made. Between fork and exec the child only makes system calls: the tool has
// other threads, so nothing that allocates or locks runs there. Every signal is blocked
// around the fork, so no handler of the tool runs in the child; the child resets
// `defaults` to their default action and starts with an empty mask. A failed execve
// reports its errno through a close-on-exec pipe.
base::Result<pid_t> start_child(const std::string& program, char* const* argv, char* const* envp,
                                const sigset_t& defaults) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return base::fail(os_text(errno));
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t parent = ::getpid();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
      if (sigismember(&defaults, sig) == 1) ::sigaction(sig, &dfl, nullptr);
    int err = 0;
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) err = errno;
    // The tool went before the request took hold: this child was already handed to
    // another parent and no signal will come.
    if (err == 0 && ::getppid() != parent) ::_exit(127);
    if (err == 0) {
      close_others_on_exec();
      sigset_t empty;
      sigemptyset(&empty);
      ::sigprocmask(SIG_SETMASK, &empty, nullptr);
      ::execve(program.c_str(), argv, envp);
      err = errno;
    }
    [[maybe_unused]] const ssize_t n = ::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return base::fail(os_text(fork_errno));
  }
  int err = 0;
  ssize_t n;
  do n = ::read(report[0], &err, sizeof err);
  while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
    }
    return base::fail(os_text(err));
  }
  return pid;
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
  const sigset_t defaults = relay.handled();
  auto started = start_child(command.program, argv.data(), envp.data(), defaults);
  if (!started) return base::fail(started.error().message);
  const pid_t pid = *started;

  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  auto result = wait_for(pid, pidfd, relay);
  if (pidfd >= 0) ::close(pidfd);
  return result;
}

}  // namespace exec
