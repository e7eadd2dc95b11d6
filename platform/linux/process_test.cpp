#include "platform/process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

namespace {

using platform::windows::util::process_command_line;
using platform::windows::util::resume_suspended_process;

// A child that execs `args` (the program sleeps until it is killed).
pid_t spawn(std::vector<std::string> args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);  // its own group, so that reap ends the shell's children too
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

void reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Waits until the child has executed and its new arguments are in place (the kernel
// switches the image before it sets up the argument area).
bool wait_for_exec(pid_t pid) {
  auto own = platform::process::process_image_path(platform::process::current_process_id());
  const std::string cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
  for (int i = 0; i < 5000; ++i) {
    auto p = platform::process::process_image_path(static_cast<std::uint32_t>(pid));
    std::ifstream in(cmdline, std::ios::binary);
    char c = 0;
    if (p && p != own && in.get(c)) return true;
    ::usleep(1000);
  }
  return false;
}

// A shell that keeps its arguments and waits: sh -c 'sleep 30; :' sh <extra...>.
std::vector<std::string> waiting_shell(std::vector<std::string> extra) {
  std::vector<std::string> args = {"/bin/sh", "-c", "sleep 30; :", "sh"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(Process, CommandLineOfAChild) {
  auto argv = waiting_shell({"second arg", "", "\xFF"});
  pid_t pid = spawn(argv);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for_exec(pid));
  auto args = process_command_line(static_cast<std::uint32_t>(pid));
  reap(pid);
  ASSERT_TRUE(args.has_value());
  argv.back() = "\xEF\xBF\xBD";  // ill-formed UTF-8 becomes U+FFFD
  EXPECT_EQ(*args, argv);
}

TEST(Process, CommandLineCap) {
  // The cap counts the bytes of /proc/<pid>/cmdline: each argument and its NUL.
  std::size_t fixed = 0;
  for (const auto& a : waiting_shell({})) fixed += a.size() + 1;
  const std::size_t fits = platform::windows::util::kMaxCommandLineBytes - fixed - 1;
  for (std::size_t n : {fits, fits + 1}) {
    pid_t pid = spawn(waiting_shell({std::string(n, 'x')}));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_exec(pid));
    auto args = process_command_line(static_cast<std::uint32_t>(pid));
    reap(pid);
    if (n == fits) {
      ASSERT_TRUE(args.has_value());
      ASSERT_EQ(args->size(), 5u);
      EXPECT_EQ((*args)[4].size(), n);
    } else {
      EXPECT_FALSE(args.has_value());
    }
  }
}

TEST(Process, CommandLineOfNoProcessIsNone) {
  EXPECT_FALSE(process_command_line(0).has_value());
  EXPECT_FALSE(process_command_line(0x80000000u).has_value());
  pid_t pid = spawn({"/bin/true"});
  int status = 0;
  ::waitpid(pid, &status, 0);  // reaped: the pid names no process now
  EXPECT_FALSE(process_command_line(static_cast<std::uint32_t>(pid)).has_value());
  EXPECT_EQ(resume_suspended_process(static_cast<std::uint32_t>(pid)).error().message,
            "the suspended process has no thread to resume");
  EXPECT_EQ(resume_suspended_process(0).error().kind, platform::ErrorKind::not_found);
  EXPECT_EQ(resume_suspended_process(0xFFFFFFFFu).error().kind, platform::ErrorKind::not_found);
}

TEST(Process, KernelThreadHasAnEmptyCommandLine) {
  // kthreadd (pid 2) has no arguments where the kernel shows it; skip elsewhere.
  auto args = process_command_line(2);
  if (!args || platform::process::process_image_path(2)) GTEST_SKIP() << "pid 2 is not a kernel thread here";
  EXPECT_TRUE(args->empty());
}

TEST(Process, ResumeLetsAStoppedProcessRun) {
  pid_t pid = spawn(waiting_shell({}));
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  ASSERT_TRUE(resume_suspended_process(static_cast<std::uint32_t>(pid)).has_value());
  ASSERT_EQ(::waitpid(pid, &status, WCONTINUED), pid);
  EXPECT_TRUE(WIFCONTINUED(status));
  reap(pid);
}

TEST(Process, ParentStartTimeAndImage) {
  auto self = platform::process::current_process_id();
  EXPECT_EQ(platform::process::parent_process_id(self), static_cast<std::uint32_t>(::getppid()));
  auto start = platform::process::process_start_time(self);
  ASSERT_TRUE(start.has_value());
  auto now = static_cast<std::uint64_t>(std::time(nullptr));
  EXPECT_LE(*start, now + 1);
  EXPECT_GT(*start, now - 24 * 3600 * 365);
  auto image = platform::process::process_image_path(self);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->filename(), "tarvik_platform_tests");
  EXPECT_FALSE(platform::process::parent_process_id(0).has_value());
  EXPECT_FALSE(platform::process::process_start_time(0).has_value());
  EXPECT_FALSE(platform::process::process_image_path(0).has_value());
}

// Forks a child that runs `prepare` and then waits to be killed; returns once
// `prepare` has run.
pid_t fork_prepared(const std::function<void()>& prepare) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    prepare();
    char c = 1;
    (void)!::write(fds[1], &c, 1);
    for (;;) ::pause();
  }
  ::close(fds[1]);
  char c = 0;
  (void)!::read(fds[0], &c, 1);
  ::close(fds[0]);
  return pid;
}

TEST(Process, StatWithParenthesesInTheName) {
  // A command name holding ") " and digits must not shift the fields after it.
  pid_t pid = fork_prepared([] { ::prctl(PR_SET_NAME, "x) 1 2 (", 0, 0, 0); });
  ASSERT_GT(pid, 0);
  EXPECT_EQ(platform::process::parent_process_id(static_cast<std::uint32_t>(pid)),
            platform::process::current_process_id());
  auto child_start = platform::process::process_start_time(static_cast<std::uint32_t>(pid));
  auto own_start = platform::process::process_start_time(platform::process::current_process_id());
  ASSERT_TRUE(child_start.has_value() && own_start.has_value());
  EXPECT_GE(*child_start, *own_start);
  reap(pid);
}

TEST(Process, BlankCommandLineIsAnEmptyList) {
  // The child overwrites its own argument area with spaces, keeping the final NUL.
  pid_t pid = fork_prepared([] {
    auto own = process_command_line(platform::process::current_process_id());
    std::size_t bytes = 0;
    for (const auto& a : *own) bytes += a.size() + 1;
    std::memset(program_invocation_name, ' ', bytes - 1);
  });
  ASSERT_GT(pid, 0);
  auto args = process_command_line(static_cast<std::uint32_t>(pid));
  reap(pid);
  ASSERT_TRUE(args.has_value());
  EXPECT_TRUE(args->empty());
}

}  // namespace
