// The program itself, started as a child process with its own HOME and runtime folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
};

Child start(const Home& h, std::vector<std::string> args) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.starts_with("HOME=") || v.starts_with("XDG_")) continue;
    env_text.push_back(v);
  }
  env_text.push_back("HOME=" + h.home().string());
  env_text.push_back("XDG_RUNTIME_DIR=" + h.runtime().string());
  env_text.push_back("TARVIK_HEADLESS=1");
  std::vector<char*> envp;
  for (auto& v : env_text) envp.push_back(v.data());
  envp.push_back(nullptr);
  args.insert(args.begin(), program().string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int err[2];
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  Child c;
  EXPECT_EQ(posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(err[1]);
  c.err_fd = err[0];
  return c;
}

// Waits for the child's end; its exit code (or 128 + signal) and its standard error.
std::pair<int, std::string> finish(Child& c) {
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
  EXPECT_EQ(code, 0);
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

}  // namespace
