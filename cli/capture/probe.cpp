// The version probe of a capture run: `<command> --version` with standard input the null
// device and both output streams read by one poll loop, so that what it printed is kept
// in a fixed order (standard output, a line feed, standard error) and also when it never
// ends. The probe runs in a process group of its own with no descriptor of the tool but
// its three standard streams; the whole group is killed at the deadline and at the end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "base/utf8.h"
#include "cli/capture/capture.h"
#include "cli/launch/launch.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace capture {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr auto kProbeTime = std::chrono::seconds(10);
constexpr std::size_t kProbeCap = 65536;
constexpr auto kProbePoll = std::chrono::milliseconds(20);

int millis_until(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Starts `program` with `args` and `env`, standard input the null device, standard output
// and error the write ends given; -1 when it cannot start.
pid_t start_probe(const std::string& program, const std::vector<std::string>& args, std::vector<std::string> env,
                  int out_fd, int err_fd) {
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
  posix_spawnattr_t attr;
  if (::posix_spawnattr_init(&attr) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  bool ok = ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
            ::posix_spawn_file_actions_adddup2(&actions, out_fd, 1) == 0 &&
            ::posix_spawn_file_actions_adddup2(&actions, err_fd, 2) == 0 &&
            ::posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 && ::posix_spawnattr_setpgroup(&attr, 0) == 0 &&
            ::posix_spawnattr_setsigmask(&attr, &none) == 0 && ::posix_spawnattr_setsigdefault(&attr, &all) == 0 &&
            ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (ok && ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data()) != 0) pid = -1;
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Reads both pipes until each has ended (end of file, kProbeCap bytes or an error) or the
// deadline has passed; a pipe is closed once it has ended.
void read_both(UniqueFd& out_fd, UniqueFd& err_fd, std::string& out, std::string& err, Clock::time_point until) {
  struct Pipe {
    UniqueFd& fd;
    std::string& into;
    bool open = true;
  } pipes[2] = {{out_fd, out}, {err_fd, err}};
  char buf[16384];
  while (pipes[0].open || pipes[1].open) {
    const int wait = millis_until(until);
    if (wait == 0) return;
    pollfd fds[2] = {{pipes[0].fd.get(), POLLIN, 0}, {pipes[1].fd.get(), POLLIN, 0}};
    const int n = ::poll(fds, 2, wait);
    if (n < 0 && errno != EINTR) return;
    for (int i = 0; i < 2; ++i) {
      if (!pipes[i].open || fds[i].revents == 0) continue;
      const std::size_t want = std::min(sizeof buf, kProbeCap - pipes[i].into.size());
      const ssize_t got = ::read(pipes[i].fd.get(), buf, want);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got > 0) pipes[i].into.append(buf, static_cast<std::size_t>(got));
      if (got <= 0 || pipes[i].into.size() >= kProbeCap) {
        pipes[i].open = false;
        pipes[i].fd.reset();
      }
    }
  }
}

// Waits for the probe to end until the deadline; then (or at once when asking fails)
// kills its whole group and reaps it.
void end_probe(pid_t pid, Clock::time_point until) {
  for (;;) {
    siginfo_t info{};
    // Asks without reaping: the unreaped child keeps its group id reserved for the kill.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (info.si_pid == pid || Clock::now() >= until) break;
    ::usleep(static_cast<useconds_t>(std::chrono::microseconds(kProbePoll).count()));
  }
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string probe_version(std::string_view command) {
  auto plan = launch::build_launch_plan(command, {"--version"}, launch::process_launch_env());
  if (!plan || plan->raw_arguments) return {};
  std::error_code ec;
  const fs::path program = fs::absolute(plan->program, ec);
  if (ec) return {};
  std::vector<std::string> inherited;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) inherited.emplace_back(*e);

  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return {};
  UniqueFd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  UniqueFd err_r(err_pipe[0]), err_w(err_pipe[1]);
  const pid_t pid = start_probe(program.string(), plan->arguments,
                                exec::child_env_block(inherited, {{"MORVENET_SHIM_ACTIVE", "1"}}), out_w.get(),
                                err_w.get());
  out_w.reset();
  err_w.reset();
  if (pid < 0) return {};

  const auto until = Clock::now() + kProbeTime;
  std::string out, err;
  read_both(out_r, err_r, out, err, until);
  end_probe(pid, until);
  return base::utf8::lossy(out) + "\n" + base::utf8::lossy(err);
}

}  // namespace capture
