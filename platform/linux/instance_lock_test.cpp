#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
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
  };
  const Case cases[] = {
      {"state folder is a link",
       [&](const fs::path& state) {
         fs::create_directory(root_ / "elsewhere");
         fs::create_directory_symlink(root_ / "elsewhere", state);
       }},
      {"agent.lock is a folder",
       [](const fs::path& state) { fs::create_directories(state / "agent.lock"); }},
      {"agent.lock is a link",
       [&](const fs::path& state) {
         fs::create_directory(state);
         std::ofstream(root_ / "target") << "";
         fs::create_symlink(root_ / "target", state / "agent.lock");
       }},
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
    EXPECT_EQ(sleeper.calls, 0) << c.name;
  }
}

}  // namespace
}  // namespace platform::instance_lock
