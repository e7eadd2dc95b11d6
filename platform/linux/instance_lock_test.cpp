#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace platform::instance_lock {
namespace {

namespace fs = std::filesystem;

class LockDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarvik-lock-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    state_ = root_ / "state";
    runtime_ = root_ / "run";
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override { fs::remove_all(root_); }

  Params params(base::FakeClock* clock, base::Sleeper* sleeper) const {
    Params p;
    p.state_dir = state_;
    p.runtime_dir = runtime_;
    p.object_name = "ai.welvi.tarvik-desktop-S-1-22-1-" + std::to_string(::geteuid());
    p.clock = clock;
    p.sleeper = sleeper;
    return p;
  }

  fs::path root_, state_, runtime_;
};

// A sleeper that advances the fake clock and runs a hook before each pause.
class HookSleeper final : public base::Sleeper {
 public:
  HookSleeper(base::FakeClock& clock, std::function<void(int)> hook) : clock_(clock), hook_(std::move(hook)) {}
  bool sleep_ms(std::int64_t ms, base::StopSignal*) override {
    ++calls;
    total_ms += ms;
    if (hook_) hook_(calls);
    clock_.advance_ms(ms);
    return true;
  }
  int calls = 0;
  std::int64_t total_ms = 0;

 private:
  base::FakeClock& clock_;
  std::function<void(int)> hook_;
};

TEST_F(LockDirs, FreshStateFolderIsCreatedAndLocked) {
  base::FakeClock clock;
  HookSleeper sleeper(clock, nullptr);
  Outcome out = take(params(&clock, &sleeper));
  ASSERT_EQ(out.result, InstanceLockResult::Acquired) << out.error;
  EXPECT_EQ(out.attempts, 1);
  EXPECT_EQ(sleeper.calls, 0);
  struct stat st{};
  ASSERT_EQ(::stat(state_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((state_ / "agent.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  ASSERT_TRUE(out.lock);
  EXPECT_TRUE(::fcntl(out.lock->file_fd.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(out.lock->mutex_fd.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fs::exists(runtime_ / mutex_file_name(params(&clock, &sleeper).object_name)));
}

TEST_F(LockDirs, SecondAgentGivesUpAfterTheDeadline) {
  base::FakeClock clock;
  HookSleeper sleeper(clock, nullptr);
  Outcome first = take(params(&clock, &sleeper));
  ASSERT_EQ(first.result, InstanceLockResult::Acquired);
  Outcome second = take(params(&clock, &sleeper));
  EXPECT_EQ(second.result, InstanceLockResult::AlreadyRunning);
  EXPECT_EQ(second.attempts, 11);
  EXPECT_EQ(sleeper.calls, 10);
  EXPECT_EQ(sleeper.total_ms, 2000);
}

TEST_F(LockDirs, ByteLockHeldByAnotherProcessGivesAlreadyRunning) {
  fs::create_directory(state_);
  std::ofstream(state_ / "agent.lock") << "";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A helper that holds byte 0 with a classic record lock and never takes the mutex.
    const int fd = ::open((state_ / "agent.lock").c_str(), O_RDWR | O_CLOEXEC);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    const char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0) ? 'y' : 'n';
    (void)::write(ready[1], &ok, 1);
    char c;
    (void)::read(release[0], &c, 1);
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  base::FakeClock clock;
  HookSleeper sleeper(clock, nullptr);
  Outcome out = take(params(&clock, &sleeper));
  EXPECT_EQ(out.result, InstanceLockResult::AlreadyRunning);
  EXPECT_EQ(out.attempts, 11);
  // The mutex was given back after each busy attempt: a plain flock succeeds now.
  const int m = ::open((runtime_ / mutex_file_name(params(&clock, &sleeper).object_name)).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(m, 0);
  EXPECT_EQ(::flock(m, LOCK_EX | LOCK_NB), 0);
  ::close(m);
  (void)::write(release[1], "x", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST_F(LockDirs, AnAgentThatEndsDuringTheRetriesLetsTheNextOneIn) {
  base::FakeClock clock;
  HookSleeper idle(clock, nullptr);
  std::optional<Outcome> first = take(params(&clock, &idle));
  ASSERT_EQ(first->result, InstanceLockResult::Acquired);
  HookSleeper sleeper(clock, [&](int call) {
    if (call == 3) first.reset();  // the old agent's process ends
  });
  Outcome second = take(params(&clock, &sleeper));
  EXPECT_EQ(second.result, InstanceLockResult::Acquired);
  EXPECT_EQ(second.attempts, 4);
}

TEST_F(LockDirs, ExistingLockFileIsReusedUnchanged) {
  fs::create_directory(state_);
  std::ofstream(state_ / "agent.lock") << "left by an old agent";
  base::FakeClock clock;
  HookSleeper sleeper(clock, nullptr);
  Outcome out = take(params(&clock, &sleeper));
  ASSERT_EQ(out.result, InstanceLockResult::Acquired) << out.error;
  EXPECT_EQ(fs::file_size(state_ / "agent.lock"), 20u);
}

TEST_F(LockDirs, LinksAndFoldersFailInsteadOfWaiting) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& state)> prepare;
    std::string error_start;  // the failure names what it was about
  };
  const Case cases[] = {
      {"state folder is a link",
       [&](const fs::path& state) {
         fs::create_directory(root_ / "elsewhere");
         fs::create_directory_symlink(root_ / "elsewhere", state);
       },
       "the state folder " + state_.string() + ": "},
      {"agent.lock is a folder", [](const fs::path& state) { fs::create_directories(state / "agent.lock"); },
       "the lock file " + (state_ / "agent.lock").string() + ": "},
      {"agent.lock is a link",
       [&](const fs::path& state) {
         fs::create_directory(state);
         std::ofstream(root_ / "target") << "";
         fs::create_symlink(root_ / "target", state / "agent.lock");
       },
       "the lock file " + (state_ / "agent.lock").string() + ": "},
  };
  for (const Case& c : cases) {
    fs::remove_all(state_);
    fs::remove_all(root_ / "elsewhere");
    fs::remove_all(root_ / "target");
    c.prepare(state_);
    base::FakeClock clock;
    HookSleeper sleeper(clock, nullptr);
    Outcome out = take(params(&clock, &sleeper));
    EXPECT_EQ(out.result, InstanceLockResult::Failed) << c.name;
    EXPECT_FALSE(out.error.empty()) << c.name;
    EXPECT_TRUE(out.error.starts_with(c.error_start)) << c.name << ": " << out.error;
    EXPECT_EQ(sleeper.calls, 0) << c.name;
  }
}

// A state folder on a read-only file system: the failure names the lock file and the reason,
// at once. The folder is a read-only mount in a mount namespace of a child process.
TEST_F(LockDirs, ReadOnlyStateFolderNamesTheFileAndTheReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a read-only folder";
  fs::create_directory(state_);
  int out_pipe[2];
  ASSERT_EQ(::pipe(out_pipe), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out_pipe[0]);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", state_.c_str(), "tmpfs", MS_RDONLY, "mode=0700") != 0)
      _exit(3);
    base::FakeClock clock;
    HookSleeper sleeper(clock, nullptr);
    const Outcome out = take(params(&clock, &sleeper));
    if (out.result != InstanceLockResult::Failed || sleeper.calls != 0) _exit(4);
    (void)!::write(out_pipe[1], out.error.data(), out.error.size());
    _exit(0);
  }
  ::close(out_pipe[1]);
  std::string error;
  char buf[512];
  for (ssize_t n; (n = ::read(out_pipe[0], buf, sizeof buf)) > 0;) error.append(buf, static_cast<std::size_t>(n));
  ::close(out_pipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "no mount namespace here";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(error, "the lock file " + (state_ / "agent.lock").string() + ": read-only file system (os error 30)");
}

}  // namespace
}  // namespace platform::instance_lock
