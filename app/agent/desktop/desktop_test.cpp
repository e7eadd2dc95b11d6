// The program itself, started as a child process with its own HOME and runtime folder; for
// the listeners of an enrolled agent also the development harness against devplane.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/agent/startup/run.h"
#include "tools/devplane/devplane.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The program of this build tree.
fs::path program() { return fs::path(TARVIK_TEST_BINARY_DIR) / "app" / "tarvik_desktop"; }

class Home {
 public:
  Home() {
    char tmpl[] = "/tmp/tarvik-desktop-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    fs::create_directory(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory(root_ / "home");
  }
  ~Home() { fs::remove_all(root_); }
  fs::path home() const { return root_ / "home"; }
  fs::path runtime() const { return root_ / "run"; }
  fs::path state() const { return home() / ".local/share/ai.welvi.tarvik-desktop"; }
  fs::path log_file() const { return state() / "logs/tarvik_desktop.log"; }

 private:
  fs::path root_;
};

struct Child {
  pid_t pid = -1;
  int err_fd = -1;
  int in_fd = -1;   // the child's standard input, when asked for
  int out_fd = -1;  // the child's standard output, when asked for
};

struct SpawnOptions {
  fs::path exe = program();
  std::vector<std::string> env;  // added to the child's environment
  bool pipes = false;            // standard input and output through pipes
  bool headless = true;          // TARVIK_HEADLESS=1 (else the environment decides)
};

Child start(const Home& h, std::vector<std::string> args, const SpawnOptions& opt = {}) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.starts_with("HOME=") || v.starts_with("XDG_")) continue;
    if (v.starts_with("TARVIK_HEADLESS=") || v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=")) continue;
    env_text.push_back(v);
  }
  env_text.push_back("HOME=" + h.home().string());
  env_text.push_back("XDG_RUNTIME_DIR=" + h.runtime().string());
  if (opt.headless) env_text.push_back("TARVIK_HEADLESS=1");
  env_text.insert(env_text.end(), opt.env.begin(), opt.env.end());
  std::vector<char*> envp;
  for (auto& v : env_text) envp.push_back(v.data());
  envp.push_back(nullptr);
  args.insert(args.begin(), opt.exe.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int err[2], in[2] = {-1, -1}, out[2] = {-1, -1};
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (opt.pipes) {
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  Child c;
  EXPECT_EQ(posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(err[1]);
  c.err_fd = err[0];
  if (opt.pipes) {
    ::close(in[0]);
    ::close(out[1]);
    c.in_fd = in[1];
    c.out_fd = out[0];
  }
  return c;
}

// Waits for the child's end; its exit code (or 128 + signal) and its standard error.
std::pair<int, std::string> finish(Child& c) {
  for (int* fd : {&c.in_fd, &c.out_fd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(c.err_fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(c.err_fd);
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text};
}

std::pair<int, std::string> run_to_end(const Home& h, std::vector<std::string> args) {
  Child c = start(h, std::move(args));
  return finish(c);
}

// Waits (at most 20 s of real time) until the agent's log file holds `text`.
bool wait_for_log(const Home& h, const std::string& text) {
  for (int i = 0; i < 2000; ++i) {
    std::ifstream in(h.log_file());
    const std::string all{std::istreambuf_iterator<char>(in), {}};
    if (all.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Program, ElevatedFlagWithoutJobExits64) {
  Home h;
  const auto [code, err] = run_to_end(h, {"--morvenet-elevated"});
  EXPECT_EQ(code, 64);
  EXPECT_EQ(err, "");
  EXPECT_FALSE(fs::exists(h.state()));
}

TEST(Program, SecondAgentAndByteLockHelperAreTurnedAway) {
  Home h;
  Child first = start(h, {});
  ASSERT_TRUE(wait_for_log(h, "][tarvik_desktop_lib][INFO] device enrolled: false"));
  const auto [code2, err2] = run_to_end(h, {});
  EXPECT_EQ(code2, 0);
  EXPECT_EQ(err2, "Morvenet is already running for this state folder; exiting.\n");

  ASSERT_EQ(::kill(first.pid, SIGTERM), 0);
  const auto [code1, err1] = finish(first);
  EXPECT_EQ(code1, 0);
  EXPECT_EQ(err1, "");

  // A helper that holds byte 0 of agent.lock without the per-user mutex.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    const int fd = ::open((h.state() / "agent.lock").c_str(), O_RDWR | O_CLOEXEC);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    const char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0) ? 'y' : 'n';
    (void)::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  const auto [code3, err3] = run_to_end(h, {});
  ::kill(helper, SIGKILL);
  ::waitpid(helper, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(code3, 0);
  EXPECT_EQ(err3, "Morvenet is already running for this state folder; exiting.\n");
}

TEST(Program, LinkedStateFolderIsRefused) {
  Home h;
  fs::create_directories(h.state().parent_path());
  fs::create_directory(h.home() / "elsewhere");
  fs::create_directory_symlink(h.home() / "elsewhere", h.state());
  const auto [code, err] = run_to_end(h, {});
  EXPECT_EQ(code, lib::kCannotStart);  // a start that cannot start fails
  EXPECT_TRUE(err.starts_with("Morvenet cannot protect its state folder (" + h.state().string() + " is a reparse point"))
      << err;
  EXPECT_TRUE(err.ends_with("); exiting.\n")) << err;
  EXPECT_FALSE(fs::exists(h.home() / "elsewhere" / "agent.lock"));
}

TEST(Program, HeadlessStartLogsAndQuitsOnSignal) {
  Home h;
  Child agent = start(h, {});
  ASSERT_TRUE(wait_for_log(h, "device enrolled: false"));
  ASSERT_EQ(::kill(agent.pid, SIGINT), 0);
  const auto [code, err] = finish(agent);
  EXPECT_EQ(code, 0);
  std::ifstream in(h.log_file());
  std::string first;
  std::getline(in, first);
  EXPECT_TRUE(first.ends_with("][tarvik_desktop_lib][INFO] tarvik-core 0.1.129")) << first;
  struct stat st{};
  ASSERT_EQ(::stat(h.state().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(h.log_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// --- an enrolled agent's listeners after a start ---

using Clock = std::chrono::steady_clock;

// A port of 127.0.0.1 that nothing listens on right now.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

bool tcp_accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

bool unix_accepts(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The hook socket of this user in the runtime folder.
fs::path hook_socket(const Home& h) {
  const uid_t uid = ::geteuid();
  const std::string sid = uid == 0 ? "S-1-5-18" : "S-1-22-1-" + std::to_string(uid);
  return h.runtime() / ("ai.welvi.tarvik-desktop-" + sid + ".hooks");
}

// The next line the child writes on standard output, waiting at most `timeout`.
std::optional<std::string> read_line(Child& c, std::string& buffer, std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (const auto lf = buffer.find('\n'); lf != std::string::npos) {
      std::string line = buffer.substr(0, lf);
      buffer.erase(0, lf + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{c.out_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(c.out_fd, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    buffer.append(buf, static_cast<std::size_t>(n));
  }
}

// Milliseconds from `spawned` until `accepts` first holds; none after 30 s.
std::optional<std::int64_t> first_accept(Clock::time_point spawned, const std::function<bool()>& accepts) {
  while (Clock::now() - spawned < std::chrono::seconds(30)) {
    if (accepts())
      return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - spawned).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

const std::vector<std::string> kDevelopment = {"TARVIK_DEVELOPMENT=1", "TARVIK_SIGNIN_OPENER=http-get"};

// Enrolls the device of `h` through the development harness's command dispatch and waits
// until its first policy answer has opened both listeners; then stops the harness.
void enroll_once(const Home& h, const devplane::DevPlane& plane, int otlp_port) {
  SpawnOptions opt{fs::path(TARVIK_TEST_BINARY_DIR) / "tools" / "dev-harness" / "tarvik-dev-harness", kDevelopment,
                   true};
  Child harness = start(h, {}, opt);
  std::string buffer;
  auto ready = read_line(harness, buffer, std::chrono::seconds(30));
  ASSERT_EQ(ready, "ready");
  const std::string enroll = "enroll {\"controlUrl\":\"" + plane.base_url() + "\",\"functionsUrl\":\"" +
                             plane.base_url() + "\"}\n";
  ASSERT_EQ(::write(harness.in_fd, enroll.data(), enroll.size()), static_cast<ssize_t>(enroll.size()));
  auto answer = read_line(harness, buffer, std::chrono::seconds(60));
  ASSERT_TRUE(answer && answer->starts_with("enroll ok ")) << answer.value_or("(no answer)");
  const auto since = Clock::now();
  EXPECT_TRUE(first_accept(since, [&] { return unix_accepts(hook_socket(h)); }));
  EXPECT_TRUE(first_accept(since, [&] { return tcp_accepts(otlp_port); }));
  EXPECT_TRUE(wait_for_log(h, "session: the policy of the last answer is kept for the next start"));
  // The quit signal ends the harness through the agent's exit steps, while its command
  // thread still waits for input (at most 30 s of real time).
  ASSERT_EQ(::kill(harness.pid, SIGTERM), 0);
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 3000 && ended == 0; ++i) {
    ended = ::waitpid(harness.pid, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended == 0) {
    ::kill(harness.pid, SIGKILL);
    ADD_FAILURE() << "the harness did not end on SIGTERM";
  }
  EXPECT_TRUE(ended == 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
  for (int fd : {harness.in_fd, harness.out_fd, harness.err_fd}) ::close(fd);
  if (ended == 0) ::waitpid(harness.pid, nullptr, 0);
}

TEST(ProgramListeners, AnEnrolledAgentListensSoonAfterItsStartWithOrWithoutTheControlPlane) {
  Home h;
  devplane::DevPlane plane(devplane::DevPlane::Options{"127.0.0.1", 0, "", /*complete_signin=*/true});
  const int otlp_port = free_port();
  ASSERT_GT(otlp_port, 1024);
  {
    std::lock_guard lock(plane.state_mutex());
    plane.state()["otlp_port"] = otlp_port;
  }
  ASSERT_TRUE(plane.start());
  enroll_once(h, plane, otlp_port);
  if (HasFatalFailure()) return;

  for (const bool plane_running : {true, false}) {
    if (!plane_running) plane.stop();  // the first refresh after the start fails
    const auto spawned = Clock::now();
    Child agent = start(h, {}, SpawnOptions{program(), kDevelopment, false});
    const auto hook_ms = first_accept(spawned, [&] { return unix_accepts(hook_socket(h)); });
    const auto otlp_ms = first_accept(spawned, [&] { return tcp_accepts(otlp_port); });
    std::printf("control plane %s: the hook socket accepted %lld ms and the OTLP port %lld ms after the start\n",
                plane_running ? "running" : "stopped", static_cast<long long>(hook_ms.value_or(-1)),
                static_cast<long long>(otlp_ms.value_or(-1)));
    // The listeners' period is 5 s: a listener that waits for it is not soon.
    ASSERT_TRUE(hook_ms) << "the hook socket never accepted";
    ASSERT_TRUE(otlp_ms) << "the OTLP port never accepted";
    EXPECT_LT(*hook_ms, 4000);
    EXPECT_LT(*otlp_ms, 4000);
    ASSERT_EQ(::kill(agent.pid, SIGTERM), 0);
    EXPECT_EQ(finish(agent).first, 0);
  }
}

// --- a desktop session whose windowed shell cannot be loaded ---

// A copy of the program in a folder of its own (a hard link when the file system allows),
// where the windowed shell's module is missing or replaced.
class ProgramCopy {
 public:
  ProgramCopy() {
    char tmpl[] = TARVIK_TEST_BINARY_DIR "/app/program-copy-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    std::error_code ec;
    fs::create_hard_link(program(), exe(), ec);
    if (ec) fs::copy_file(program(), exe());
  }
  ~ProgramCopy() { fs::remove_all(dir_); }
  fs::path exe() const { return dir_ / "tarvik_desktop"; }
  fs::path module() const { return dir_ / "tarvik_windowed.so"; }

 private:
  fs::path dir_;
};

TEST(Program, DesktopSessionWithoutAUsableWindowedShellRunsHeadless) {
  struct Case {
    const char* name;
    std::function<void(const ProgramCopy&)> arrange;
    const char* why;  // in the logged reason
  };
  const Case cases[] = {
      {"missing", [](const ProgramCopy&) {}, "No such file or directory"},
      {"not a shared object", [](const ProgramCopy& p) {
         for (std::ofstream text(p.module()); text.tellp() < 256;) text << "not a shared object\n";
       },
       "invalid ELF header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramCopy copy;
    c.arrange(copy);
    Home h;
    Child agent = start(h, {}, SpawnOptions{copy.exe(), {"DISPLAY=:1"}, false, /*headless=*/false});
    ASSERT_TRUE(wait_for_log(h, "][tarvik_desktop_lib][INFO] device enrolled: false"));
    const std::string reason = "the windowed shell cannot be loaded: " + copy.module().string() + ": ";
    EXPECT_TRUE(wait_for_log(h, "][tarvik_desktop_lib][WARN] windows: the agent runs headless: " + reason));
    EXPECT_TRUE(wait_for_log(h, c.why));
    ASSERT_EQ(::kill(agent.pid, SIGTERM), 0);
    const auto [code, err] = finish(agent);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(err.starts_with("Morvenet runs without windows (" + reason)) << err;
  }
}

}  // namespace
