#include "platform/pidfd.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace {

pid_t start_sleep() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sleep", "sleep", "100", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

TEST(Pidfd, EndsItsOwnProcessAndKnowsWhenItIsGone) {
  const pid_t pid = start_sleep();
  ASSERT_GT(pid, 0);
  auto fd = platform::pidfd::open(static_cast<std::uint32_t>(pid));
  ASSERT_TRUE(fd);
  EXPECT_FALSE(platform::pidfd::ended(fd->get(), 0));
  EXPECT_EQ(platform::pidfd::send_kill(fd->get()), 0);
  EXPECT_TRUE(platform::pidfd::ended(fd->get(), 10'000));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // Reaped: still ended, and a signal reaches nobody.
  EXPECT_TRUE(platform::pidfd::ended(fd->get(), 0));
  EXPECT_EQ(platform::pidfd::send_kill(fd->get()), ESRCH);
}

TEST(Pidfd, NoHandleForPidsThatNameNoProcess) {
  EXPECT_FALSE(platform::pidfd::open(0));
  EXPECT_FALSE(platform::pidfd::open(0x80000000u));
  EXPECT_FALSE(platform::pidfd::open(0x7FFFFFF0u));
}

}  // namespace
