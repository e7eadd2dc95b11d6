#include "cli/exec/run_child.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cli/exec/exec_testing.h"

namespace exec {
namespace {

using exec_testing::read_text;
using exec_testing::TempDir;
using exec_testing::write_script;

TEST(RunChild, ReportsTheExitStatusAsShellsDo) {
  TempDir tmp;
  const std::vector<std::pair<std::string, int>> cases = {
      {"exit 0\n", 0}, {"exit 3\n", 3}, {"exit 255\n", 255}, {"kill -TERM $$\n", 143}, {"kill -KILL $$\n", 137},
  };
  for (const auto& [body, want] : cases) {
    const auto script = write_script(tmp.path() / "agent", body);
    auto got = run_child(ChildCommand{script.string(), {}, std::nullopt, {}});
    ASSERT_TRUE(got) << body << ": " << got.error().message;
    EXPECT_EQ(*got, want) << body;
  }
}

TEST(RunChild, PassesArgumentsUnchangedWithoutAShell) {
  TempDir tmp;
  const auto out = tmp.path() / "args";
  const auto script = write_script(tmp.path() / "agent", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$OUT\"\n");
  exec_testing::ScopedEnv env("OUT", out.string());
  auto got = run_child(ChildCommand{script.string(), {"--help", "a b", "$(touch x)", "*", "--", ""}, std::nullopt, {}});
  ASSERT_TRUE(got);
  EXPECT_EQ(read_text(out), "[--help]\n[a b]\n[$(touch x)]\n[*]\n[--]\n[]\n");
}

TEST(RunChild, AddsTheEnvironmentPairsLaterOnesWinning) {
  EXPECT_EQ(child_env_block({"A=1", "B=2", "AB=9"}, {{"A", "3"}, {"C", "4"}, {"C", "5"}}),
            (std::vector<std::string>{"A=3", "B=2", "AB=9", "C=5"}));

  TempDir tmp;
  const auto script = write_script(tmp.path() / "agent", "/usr/bin/env > \"$0.out\"\n");
  exec_testing::ScopedEnv kept("RUN_CHILD_KEPT", "yes");
  auto got = run_child(ChildCommand{script.string(), {}, std::nullopt, {{"HTTPS_PROXY", "x"}, {"HTTPS_PROXY", "y"}}});
  ASSERT_TRUE(got);
  const std::string dump = read_text(script.string() + ".out");
  EXPECT_EQ(exec_testing::env_value(dump, "HTTPS_PROXY"), "y");
  EXPECT_EQ(exec_testing::env_value(dump, "RUN_CHILD_KEPT"), "yes");
}

TEST(RunChild, StartFailuresAreErrorsWithTheSystemText) {
  TempDir tmp;
  const auto here = tmp.sub("here");
  write_script(here / "claude", "exit 0\n");
  const auto data = tmp.path() / "data";
  std::ofstream(data) << "no program";
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(here);
  struct Case {
    const char* what;
    ChildCommand command;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing file", {"/nonexistent/claude", {}, std::nullopt, {}}, "no such file or directory (os error 2)"},
      // A bare name was not found by the lookup: the current folder's file is not run.
      {"bare name", {"claude", {}, std::nullopt, {}}, "no such file or directory (os error 2)"},
      {"not executable", {data.string(), {}, std::nullopt, {}}, "permission denied (os error 13)"},
      {"a command processor's line", {"cmd.exe", {}, "/d /s /c \"x\"", {}},
       "a command line for the command processor cannot be started here"},
  };
  for (const auto& c : cases) {
    auto got = run_child(c.command);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().message, c.message) << c.what;
  }
  std::filesystem::current_path(old);
}

// The bit of `sig` in a "Sig...:" line of /proc/<pid>/status.
bool signal_bit(const std::string& status, const std::string& field, int sig) {
  const auto at = status.find(field + ":\t");
  if (at == std::string::npos) return false;
  const unsigned long long mask = std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
  return (mask & (1ull << (sig - 1))) != 0;
}

// The signals the wait catches to pass them on.
constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

TEST(RunChild, TheChildGetsNeitherABlockedNorAnIgnoredSignalOfTheTool) {
  TempDir tmp;
  const auto script = write_script(tmp.path() / "agent", "exec grep -E '^Sig(Blk|Ign)' /proc/self/status > \"$0.out\"\n");
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : kCaught) sigaddset(&block, sig);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  auto got = run_child(ChildCommand{script.string(), {}, std::nullopt, {}});
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(got);
  const std::string status = read_text(script.string() + ".out");
  ASSERT_NE(status.find("SigBlk:"), std::string::npos) << status;
  for (int sig : kCaught) {
    EXPECT_FALSE(signal_bit(status, "SigBlk", sig)) << sig << "\n" << status;
    // The wait's own handlers are not left to the child either.
    EXPECT_FALSE(signal_bit(status, "SigIgn", sig)) << sig << "\n" << status;
  }

  // Started with a signal ignored (nohup, a background job), the tool passes that on
  // unchanged.
  for (int sig : kCaught) {
    struct sigaction ign {}, previous {};
    ign.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(sig, &ign, &previous), 0);
    got = run_child(ChildCommand{script.string(), {}, std::nullopt, {}});
    ::sigaction(sig, &previous, nullptr);
    ASSERT_TRUE(got);
    EXPECT_TRUE(signal_bit(read_text(script.string() + ".out"), "SigIgn", sig)) << sig;
  }
}

TEST(RunChild, PassesASignalSentToTheToolOnToTheChildAndRestoresTheHandlerAfter) {
  TempDir tmp;
  const auto ready = tmp.path() / "ready";
  // Bounded, so that a fault ends the test instead of hanging it.
  const auto script = write_script(tmp.path() / "agent", "trap 'echo INT >> \"$0.sig\"; exit 4' INT\ntouch '" +
                                                             ready.string() +
                                                             "'\ni=0\nwhile [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\nexit 9\n");
  struct sigaction dfl {}, previous {};
  dfl.sa_handler = SIG_DFL;
  ASSERT_EQ(::sigaction(SIGINT, &dfl, &previous), 0);
  std::thread interrupter([&] {
    if (!exec_testing::wait_for_file(ready)) return;
    // Without the handler this would end the test program.
    ::kill(::getpid(), SIGINT);
  });
  auto got = run_child(ChildCommand{script.string(), {}, std::nullopt, {}});
  interrupter.join();
  struct sigaction after {};
  ::sigaction(SIGINT, &previous, &after);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, 4);
  EXPECT_EQ(read_text(script.string() + ".sig"), "INT\n");
  EXPECT_EQ(after.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace exec
