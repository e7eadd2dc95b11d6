// The helper-program runner on Linux: posix_spawn into a new process group, one reader
// thread per captured stream, a 15 ms poll of the child to the deadline and a group kill
// at the end of every run.
#include "platform/proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "platform/known_folders.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace proc {

namespace {

using platform::UniqueFd;
constexpr std::int64_t kPollMs = 15;

// Pids of the runs' own children while a run owns them; the orphan sweep leaves them alone.
std::mutex g_children_mu;
std::set<pid_t> g_children;

// One message per reader: the bytes it read, in the order the readers finished.
struct Channel {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> messages;
};

// Reads `fd` until end of file, `cap` bytes, a read error or a stop request on `stop_fd`;
// keeps what it read in every case.
void read_stream(int fd, int stop_fd, std::size_t cap, Channel& channel) {
  std::string out;
  char buf[16384];
  while (out.size() < cap) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    const std::size_t want = std::min(sizeof buf, cap - out.size());
    const ssize_t got = ::read(fd, buf, want);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (got == 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  std::lock_guard lock(channel.mu);
  channel.messages.push_back(std::move(out));
  channel.cv.notify_all();
}

// The process group of `pid` (field 5 of /proc/<pid>/stat); none when unknown.
std::optional<pid_t> group_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  long ppid = 0, pgrp = 0;
  if (!(rest >> state >> ppid >> pgrp)) return std::nullopt;
  return static_cast<pid_t>(pgrp);
}

// The agent's children, from /proc/self/task/<tid>/children of every thread.
std::vector<pid_t> own_children() {
  std::vector<pid_t> out;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return out;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/children");
    long pid = 0;
    while (in >> pid) out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(dir);
  return out;
}

// Reaps the ended orphans that earlier runs left with the agent as subreaper. Only zombies
// outside the agent's own process group that no run is waiting for are touched, so a
// child that other code started in the agent's group and waits for keeps its status.
void reap_orphans() {
  const pid_t own_group = ::getpgrp();
  for (pid_t pid : own_children()) {
    {
      std::lock_guard lock(g_children_mu);
      if (g_children.contains(pid)) continue;
    }
    const auto group = group_of(pid);
    if (!group || *group == own_group) continue;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) continue;
    if (info.si_pid != pid) continue;  // still running
    int status = 0;
    ::waitpid(pid, &status, WNOHANG);
  }
}

bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

// Owns the spawn attributes and file actions for one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actions_ok = false;
  bool attr_ok = false;
  SpawnSetup() {
    actions_ok = posix_spawn_file_actions_init(&actions) == 0;
    attr_ok = posix_spawnattr_init(&attr) == 0;
  }
  ~SpawnSetup() {
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
    if (attr_ok) posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Starts the child; -1 on failure. stdin/stdout/stderr are dup2'ed onto 0, 1, 2 (dup2
// clears close-on-exec on the copies only); every other descriptor is closed in the child.
// With `new_session` the child leads a session of its own rather than a process group;
// `error` (when given) takes the reason of a failed start.
pid_t spawn(const Command& command, int in_fd, int out_fd, int err_fd, bool new_session = false,
            int* error = nullptr) {
  if (error) *error = EINVAL;
  SpawnSetup s;
  if (!s.actions_ok || !s.attr_ok) return -1;
  auto& a = s.actions;
  // A standard stream given as itself stays as it is (dup2 onto itself would keep its
  // close-on-exec flag, and the agent's own streams have none).
  auto keep_or_dup = [&](int from, int to) { return from == to ? 0 : posix_spawn_file_actions_adddup2(&a, from, to); };
  if (keep_or_dup(in_fd, 0) != 0 || keep_or_dup(out_fd, 1) != 0 || keep_or_dup(err_fd, 2) != 0) return -1;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  if (posix_spawn_file_actions_addclosefrom_np(&a, 3) != 0) return -1;
#endif
  if (command.cwd && posix_spawn_file_actions_addchdir_np(&a, command.cwd->c_str()) != 0) return -1;

  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  const short group_flag = new_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  if (posix_spawnattr_setpgroup(&s.attr, 0) != 0 || posix_spawnattr_setsigmask(&s.attr, &none) != 0 ||
      posix_spawnattr_setsigdefault(&s.attr, &all) != 0 ||
      posix_spawnattr_setflags(&s.attr, group_flag | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0)
    return -1;

  const std::string program = command.program.string();
  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.argv0 ? command.argv0->c_str() : program.c_str()));
  for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  char** env = environ;
  if (command.env) {
    envp.reserve(command.env->size() + 1);
    for (const std::string& entry : *command.env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }
  pid_t pid = -1;
  // Held across the start so that the orphan sweep of another run never reaps this child
  // before it is registered.
  std::lock_guard lock(g_children_mu);
  if (const int rc = posix_spawn(&pid, program.c_str(), &a, &s.attr, argv.data(), env); rc != 0) {
    if (error) *error = rc;
    return -1;
  }
  g_children.insert(pid);
  return pid;
}

// Kills the child's group while the (possibly ended) child is still unreaped, so the group
// id cannot have been taken by another process, then reaps the child.
int kill_group_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  {
    std::lock_guard lock(g_children_mu);
    g_children.erase(pid);
  }
  // Members of the group that the child left behind were killed above; those whose
  // parent has ended are the agent's now (subreaper) and are reaped here when done.
  while (::waitpid(-pid, &status, WNOHANG) > 0) {
  }
  if (r != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<Captured> run(const Command& command, std::chrono::nanoseconds timeout, std::size_t output_cap,
                            bool capture_stderr) {
  if (!command.program.is_absolute()) return std::nullopt;
  const base::Clock& clock = base::system_clock();
  base::Sleeper& sleeper = base::real_sleeper();

  UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  UniqueFd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  UniqueFd out_r, out_w, err_r, err_w;
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!null_in || !null_out || !stop || !make_pipe(out_r, out_w)) return std::nullopt;
  if (capture_stderr && !make_pipe(err_r, err_w)) return std::nullopt;

  const pid_t pid = spawn(command, null_in.get(), out_w.get(), capture_stderr ? err_w.get() : null_out.get());
  out_w.reset();
  err_w.reset();
  if (pid < 0) return std::nullopt;

  Channel channel;
  std::vector<std::thread> readers;
  std::size_t expected = 0;
  try {
    readers.emplace_back(read_stream, out_r.get(), stop.get(), output_cap, std::ref(channel));
    ++expected;
    if (capture_stderr) {
      readers.emplace_back(read_stream, err_r.get(), stop.get(), output_cap, std::ref(channel));
      ++expected;
    }
  } catch (const std::system_error&) {
    expected = 0;  // a reader that cannot start fails the run below
  }
  const bool readers_ok = expected == (capture_stderr ? 2u : 1u);

  auto finish = [&](std::optional<std::string> output) -> std::optional<Captured> {
    const int exit_code = kill_group_and_reap(pid);
    const std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(stop.get(), &one, sizeof one);
    for (std::thread& t : readers) t.join();
    reap_orphans();
    if (!output) return std::nullopt;
    return Captured{std::move(*output), exit_code};
  };
  if (!readers_ok) return finish(std::nullopt);

  const std::int64_t timeout_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::max(timeout, std::chrono::nanoseconds(0))).count();
  const std::int64_t deadline = clock.monotonic_ms() + timeout_ms;
  for (;;) {
    // Asks without reaping: the unreaped child keeps its group id reserved for the kill.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return finish(std::nullopt);
    }
    if (info.si_pid == pid) break;
    if (clock.monotonic_ms() >= deadline) return finish(std::nullopt);
    sleeper.sleep_ms(std::min(kPollMs, std::max<std::int64_t>(1, deadline - clock.monotonic_ms())), nullptr);
  }

  // A reader still open at the deadline means something (a grandchild) holds the pipe.
  std::string output;
  bool delivered = true;
  {
    std::unique_lock lock(channel.mu);
    for (std::size_t received = 0; delivered && received < expected; ++received) {
      while (delivered && channel.messages.empty()) {
        const std::int64_t left = deadline - clock.monotonic_ms();
        if (left <= 0)
          delivered = false;
        else
          channel.cv.wait_for(lock, std::chrono::milliseconds(left));
      }
      if (!delivered) break;
      output += channel.messages.front();
      channel.messages.pop_front();
    }
  }
  if (!delivered || !base::utf8::valid(output)) return finish(std::nullopt);
  return finish(std::move(output));
}

std::optional<std::string> folder_text(platform::windows::util::KnownFolder folder) {
  auto path = platform::windows::util::known_folder_path(folder);
  if (!path) return std::nullopt;
  return base::utf8::lossy(path->string());
}

}  // namespace

std::optional<std::string> run_captured(Command command, std::chrono::nanoseconds timeout, std::size_t output_cap,
                                        bool capture_stderr) {
  auto captured = run(command, timeout, output_cap, capture_stderr);
  if (!captured) return std::nullopt;
  return std::move(captured->output);
}

std::optional<Captured> run_captured_status(Command command, std::chrono::nanoseconds timeout,
                                            std::size_t output_cap, bool capture_stderr) {
  return run(command, timeout, output_cap, capture_stderr);
}

Command with_tool_path_env(Command command, std::string_view tool_folder) {
  std::string path = "PATH=";
  path += tool_folder;
  path += ":/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin";
  command.env = std::vector<std::string>{"LC_ALL=C", std::move(path)};
  return command;
}

Command with_c_locale(Command command) {
  command.env = std::vector<std::string>{"LC_ALL=C"};
  return command;
}

platform::Status start_detached(const Command& command, Detached how) {
  if (!command.program.is_absolute()) return platform::fail(platform::ErrorKind::invalid_input, "the program path is not absolute");
  UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  UniqueFd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!how.keep_standard_streams && (!null_in || !null_out)) return platform::last_os_error();
  const int in = how.keep_standard_streams ? 0 : null_in.get();
  const int out = how.keep_standard_streams ? 1 : null_out.get();
  const int err = how.keep_standard_streams ? 2 : null_out.get();
  int error = 0;
  const pid_t pid = spawn(command, in, out, err, how.new_session, &error);
  if (pid < 0) return platform::os_error(error);
  // Registered as a child someone waits for, so the orphan sweep leaves it to this thread.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
      std::lock_guard lock(g_children_mu);
      g_children.erase(pid);
    }
    // What it started in its group and left behind (a browser that xdg-open hands the link
    // to) is the agent's child now (subreaper): each is reaped as it ends, until the group
    // holds no child of the agent's.
    for (;;) {
      const pid_t r = ::waitpid(-pid, &status, 0);
      if (r < 0 && errno != EINTR) break;
    }
  }).detach();
  return {};
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/usr/bin:/bin";
  while (true) {
    const std::size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    if (!folder.empty() && folder.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(std::string(folder)) / std::string(name);
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(colon + 1);
  }
}

void become_child_subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

bool is_under_program_files() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return false;
  const auto root = platform::windows::util::known_folder_path(platform::windows::util::KnownFolder::program_files);
  if (!root) return false;
  const auto e = exe.lexically_normal();
  const auto r = root->lexically_normal();
  auto ei = e.begin();
  std::size_t root_parts = 0;
  for (auto ri = r.begin(); ri != r.end(); ++ri) {
    if (ri->empty()) continue;  // the empty last piece of a trailing "/"
    if (ei == e.end() || *ei != *ri) return false;
    ++ei;
    ++root_parts;
  }
  return root_parts > 1 && ei != e.end();
}

ToolSearchDirs tool_search_folders() {
  using platform::windows::util::KnownFolder;
  ToolSearchDirs dirs;
  dirs.home = folder_text(KnownFolder::profile).value_or("");
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    for (;;) {
      const auto colon = rest.find(':');
      const std::string_view piece = rest.substr(0, colon);
      // An empty or relative piece would search the agent's working folder: skipped.
      if (!piece.empty() && piece.front() == '/') dirs.path_dirs.push_back(base::utf8::lossy(piece));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  dirs.roaming_app_data = folder_text(KnownFolder::roaming_app_data);
  dirs.local_app_data = folder_text(KnownFolder::local_app_data);
  if (const char* nvm = std::getenv("NVM_SYMLINK")) {
    const std::string lossy = base::utf8::lossy(nvm);
    std::string trimmed(base::unicode::trim_white_space(lossy));
    if (!trimmed.empty()) dirs.nvm_symlink = std::move(trimmed);
  }
  return dirs;
}

}  // namespace proc
