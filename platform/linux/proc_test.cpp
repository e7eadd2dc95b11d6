#include "platform/proc.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/linux/test_support.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::testing::ScopedEnv;
using platform::testing::TempDir;

proc::Command sh(std::string script) { return proc::Command{"/bin/sh", {"-c", std::move(script)}, {}, {}}; }

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// State letter and process group of `pid` from /proc/<pid>/stat; none when it is gone.
std::optional<std::pair<char, pid_t>> stat_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  char state = 0;
  long ppid = 0, pgrp = 0;
  rest >> state >> ppid >> pgrp;
  return std::pair{state, static_cast<pid_t>(pgrp)};
}

// The pids of processes still alive (not zombies) in process group `pgrp`.
std::vector<pid_t> live_members(pid_t pgrp) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (auto s = stat_of(pid); s && s->second == pgrp && s->first != 'Z' && s->first != 'X') out.push_back(pid);
  }
  return out;
}

template <class F>
bool eventually(F f) {
  for (int i = 0; i < 1000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return f();
}

// Waits until `file` holds a pid written by the child.
pid_t pid_from(const fs::path& file) {
  pid_t pid = 0;
  eventually([&] {
    std::istringstream in(read_text(file));
    return static_cast<bool>(in >> pid) && pid > 0;
  });
  return pid;
}

TEST(RunCaptured, AnswersOutputOnlyWhenTheRunSucceedsWithUtf8) {
  struct Case {
    const char* name;
    proc::Command command;
    std::size_t cap;
    bool capture_stderr;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"plain output", sh("printf x"), 4096, false, "x"},
      {"exit status is not looked at", sh("printf x; exit 3"), 4096, false, "x"},
      {"invalid utf-8", {"/usr/bin/printf", {"\\377"}, {}, {}}, 4096, false, std::nullopt},
      {"valid multi-byte utf-8", {"/usr/bin/printf", {"\\303\\244"}, {}, {}}, 4096, false, "\xc3\xa4"},
      {"utf-8 cut by the cap", {"/usr/bin/printf", {"a\\303\\244"}, {}, {}}, 2, false, std::nullopt},
      {"stderr not captured", sh("printf a; printf b >&2"), 4096, false, "a"},
      {"cap per stream", sh("printf abcdef"), 3, false, "abc"},
      {"relative program", {"sh", {"-c", "printf x"}, {}, {}}, 4096, false, std::nullopt},
      {"missing program", {"/nonexistent/tool", {}, {}, {}}, 4096, false, std::nullopt},
      {"stdin is empty", sh("cat; printf end"), 4096, false, "end"},
      {"no inherited descriptors", sh("ls /proc/self/fd | tr -d '\\n'"), 4096, false, "0123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(proc::run_captured(c.command, 10s, c.cap, c.capture_stderr), c.want);
  }
}

TEST(RunCaptured, StreamsComeInTheOrderTheirReadersFinished) {
  // The first stream is closed early; the other only ends when the shell does.
  EXPECT_EQ(proc::run_captured(sh("printf out; exec 1>&-; sleep 1; printf err >&2"), 20s, 4096, true), "outerr");
  EXPECT_EQ(proc::run_captured(sh("printf err >&2; exec 2>&-; sleep 1; printf out"), 20s, 4096, true), "errout");
}

TEST(RunCaptured, ExitStatusIsKeptForCallersThatAsk) {
  auto done = proc::run_captured_status(sh("printf x; exit 3"), 10s, 4096, false);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->output, "x");
  EXPECT_EQ(done->exit_code, 3);
  auto killed = proc::run_captured_status(sh("printf x; kill -9 $$"), 10s, 4096, false);
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->exit_code, -1);
}

TEST(RunCaptured, EnvironmentAndWorkingFolder) {
  ScopedEnv inherited("TARVIK_PROC_TEST", "inherited");
  EXPECT_EQ(proc::run_captured(sh("printf %s \"$TARVIK_PROC_TEST\""), 10s, 4096, false), "inherited");
  EXPECT_EQ(proc::run_captured({"/usr/bin/env", {}, std::vector<std::string>{}, {}}, 10s, 4096, false), "");
  EXPECT_EQ(proc::run_captured({"/usr/bin/env", {}, std::vector<std::string>{"A=1", "B=two"}, {}}, 10s, 4096, false),
            "A=1\nB=two\n");
  EXPECT_EQ(proc::run_captured(proc::with_c_locale({"/usr/bin/env", {}, {}, {}}), 10s, 4096, false), "LC_ALL=C\n");
  // A --version probe of a tool in folder F: F, then the fixed folders, no other separator.
  EXPECT_EQ(proc::run_captured(proc::with_tool_path_env({"/usr/bin/env", {}, {}, {}}, "/home/u/.nvm/bin"), 10s, 4096,
                               false),
            "LC_ALL=C\nPATH=/home/u/.nvm/bin:/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin\n");
  TempDir dir;
  const fs::path canonical = fs::canonical(dir.path());
  EXPECT_EQ(proc::run_captured({"/bin/pwd", {"-P"}, {}, dir.path()}, 10s, 4096, false), canonical.string() + "\n");
  EXPECT_EQ(proc::run_captured({"/bin/pwd", {}, {}, dir.path() / "missing"}, 10s, 4096, false), std::nullopt);
}

TEST(RunCaptured, DeadlineEndsTheWholeGroup) {
  proc::become_child_subreaper();
  TempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  struct Case {
    const char* name;
    std::string script;
  };
  const Case cases[] = {
      {"child never exits", "printf %s $$ > " + pid_file.string() + "; sleep 100 & sleep 100"},
      {"grandchild keeps the pipe open", "printf %s $$ > " + pid_file.string() + "; sleep 100 & printf y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pid_file);
    EXPECT_EQ(proc::run_captured(sh(c.script), 500ms, 4096, false), std::nullopt);
    const pid_t group = pid_from(pid_file);
    ASSERT_GT(group, 0);
    EXPECT_TRUE(eventually([&] { return live_members(group).empty(); }));
  }
}

TEST(RunCaptured, CapStopsReadingAndAChildBlockedOnAFullPipeEndsAtTheDeadline) {
  // 1 MiB does not fit a pipe, so the writer blocks once the reader stops at the cap.
  EXPECT_EQ(proc::run_captured(sh("head -c 1048576 /dev/zero | tr '\\0' a"), 1s, 16, false), std::nullopt);
}

TEST(RunCaptured, OrphansThatLeftTheGroupAreReapedByALaterRun) {
  proc::become_child_subreaper();
  TempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  // setsid -f starts the shell in a session of its own: it escapes the group kill. It lets
  // go of the output pipe so the run ends before it does.
  EXPECT_EQ(proc::run_captured(sh("/usr/bin/setsid -f /bin/sh -c 'printf %s $$ > " + pid_file.string() +
                                  "; exec sleep 0.2' > /dev/null; printf started"),
                               10s, 4096, false),
            "started");
  const pid_t orphan = pid_from(pid_file);
  ASSERT_GT(orphan, 0);
  ASSERT_TRUE(eventually([&] {
    auto s = stat_of(orphan);
    return s && s->first == 'Z';
  })) << "the ended orphan is the agent's zombie";
  EXPECT_EQ(proc::run_captured(sh("printf x"), 10s, 4096, false), "x");
  EXPECT_FALSE(stat_of(orphan));
}

// Session id (field 6 of /proc/<pid>/stat) of `pid`.
std::optional<pid_t> session_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  char state = 0;
  long ppid = 0, pgrp = 0, session = 0;
  rest >> state >> ppid >> pgrp >> session;
  return static_cast<pid_t>(session);
}

TEST(StartDetached, CleanStartInItsOwnGroupOrSessionAndReapedWhenDone) {
  TempDir dir;
  // A descriptor of the agent without close-on-exec must not reach the child.
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  const int leaked = ::fcntl(opened, F_DUPFD, 100);
  ::close(opened);
  ASSERT_GE(leaked, 100);
  struct Case {
    proc::Detached how;
    bool own_session;
    bool null_streams;
  };
  const Case cases[] = {
      {proc::Detached{}, false, true},
      {proc::Detached{.new_session = true, .keep_standard_streams = true}, true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const fs::path out = dir.path() / ("out" + std::to_string(n++));
    proc::Command command = sh("echo $$ > '" + out.string() + ".pid'; ls /proc/self/fd > '" + out.string() +
                               ".fds'; l=$(readlink /proc/$$/fd/1); echo \"$l\" > '" + out.string() + ".stdout'; echo \"$0\" > '" +
                               out.string() + ".argv0'; sleep 0.3");
    command.argv0 = "renamed";
    ASSERT_TRUE(proc::start_detached(command, c.how));
    const pid_t pid = pid_from(out.string() + ".pid");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(eventually([&] { return !read_text(out.string() + ".argv0").empty(); }));
    const auto st = stat_of(pid);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->second, pid);  // leads its own process group
    EXPECT_EQ(session_of(pid) == pid, c.own_session);
    // 0, 1, 2 and what ls itself opens; nothing of the agent's.
    std::istringstream fds(read_text(out.string() + ".fds"));
    std::vector<int> numbers;
    for (int fd; fds >> fd;) numbers.push_back(fd);
    EXPECT_THAT(numbers, testing::Not(testing::Contains(leaked)));
    const std::string own_stdout = fs::read_symlink("/proc/self/fd/1").string();
    EXPECT_EQ(read_text(out.string() + ".stdout"), (c.null_streams ? "/dev/null" : own_stdout) + "\n");
    EXPECT_EQ(read_text(out.string() + ".argv0"), "renamed\n");
    // Ended and reaped by the runner: no zombie is left behind.
    EXPECT_TRUE(eventually([&] { return !stat_of(pid).has_value(); }));
  }
  ::close(leaked);
}

// Parent pid (field 4 of /proc/<pid>/stat) of `pid`.
std::optional<pid_t> parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  char state = 0;
  long ppid = 0;
  rest >> state >> ppid;
  return static_cast<pid_t>(ppid);
}

TEST(StartDetached, WhatTheChildLeftInItsGroupIsReapedWhenItEnds) {
  proc::become_child_subreaper();
  TempDir dir;
  const fs::path fifo = dir.path() / "go", pid_file = dir.path() / "pid";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The child ends at once; what it started in the background (as xdg-open leaves a
  // browser) waits for a line on the FIFO.
  ASSERT_TRUE(proc::start_detached(
      sh("/bin/sh -c 'read line < " + fifo.string() + "' & echo $! > " + pid_file.string()), proc::Detached{}));
  const pid_t left = pid_from(pid_file);
  ASSERT_GT(left, 0);
  ASSERT_TRUE(eventually([&] { return parent_of(left) == ::getpid(); })) << "adopted once the child ended";
  std::ofstream(fifo) << "end\n";
  EXPECT_TRUE(eventually([&] { return !stat_of(left).has_value(); })) << "no zombie is left";
}

TEST(StartDetached, FailuresAreReported) {
  const auto missing = proc::start_detached(proc::Command{"/nonexistent/tarvik-opener", {}, {}, {}}, {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_FALSE(proc::start_detached(proc::Command{"sh", {}, {}, {}}, {}));  // never searched on PATH
}

TEST(FindOnPath, FirstExecutableFileOfTheAbsoluteFolders) {
  TempDir dir;
  const fs::path a = dir.path() / "a", b = dir.path() / "b", c = dir.path() / "c";
  for (const auto& f : {a, b, c}) fs::create_directories(f);
  std::ofstream(a / "tool") << "not executable";
  fs::create_directories(b / "tool");  // a folder of that name
  std::ofstream(c / "tool") << "#!/bin/sh\n";
  fs::permissions(c / "tool", fs::perms::owner_all);
  ScopedEnv path("PATH", "relative:" + a.string() + ":" + b.string() + "::" + c.string());
  EXPECT_EQ(proc::find_on_path("tool"), c / "tool");
  EXPECT_EQ(proc::find_on_path("missing"), std::nullopt);
  EXPECT_EQ(proc::find_on_path("c/tool"), std::nullopt);
  EXPECT_EQ(proc::find_on_path(""), std::nullopt);
  ScopedEnv unset("PATH", std::nullopt);
  EXPECT_EQ(proc::find_on_path("sh"), fs::path("/usr/bin/sh"));
}

TEST(ToolSearchFolders, FromTheEnvironment) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv data("XDG_DATA_HOME", "/data/x");
  ScopedEnv path("PATH", "/usr/bin::relative:/opt/tools/bin");
  ScopedEnv nvm("NVM_SYMLINK", "\xe2\x80\x83 /home/u/nvm \t");
  const auto dirs = proc::tool_search_folders();
  EXPECT_EQ(dirs.home, dir.path().string());
  EXPECT_THAT(dirs.path_dirs, testing::ElementsAre("/usr/bin", "/opt/tools/bin"));
  EXPECT_TRUE(dirs.extra_dirs.empty());
  EXPECT_EQ(dirs.roaming_app_data, (dir.path() / ".config").string());
  EXPECT_EQ(dirs.local_app_data, "/data/x");
  EXPECT_EQ(dirs.nvm_symlink, "/home/u/nvm");
  {
    ScopedEnv blank("NVM_SYMLINK", " \t");
    ScopedEnv unset_path("PATH", std::nullopt);
    const auto other = proc::tool_search_folders();
    EXPECT_EQ(other.nvm_symlink, std::nullopt);
    EXPECT_TRUE(other.path_dirs.empty());
  }
}

TEST(IsUnderProgramFiles, TheAnswerFollowsWhereTheProgramLies) {
  EXPECT_EQ(proc::is_under_program_files(), fs::read_symlink("/proc/self/exe").string().starts_with("/opt/"));
}

TEST(IsUnderProgramFiles, ACopyOfThisProgramBelowOptSaysSo) {
  std::string tmpl = "/opt/tarvik-proc-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) GTEST_SKIP() << "/opt is not writable here";
  const fs::path dir = tmpl;
  const fs::path copy = dir / "tests";
  std::error_code ec;
  fs::copy_file("/proc/self/exe", copy, ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::permissions(copy, fs::perms::owner_all);
  // The copy runs the test above, which then expects true.
  const auto out = proc::run_captured(
      {copy, {"--gtest_filter=IsUnderProgramFiles.TheAnswerFollowsWhereTheProgramLies"}, {}, {}}, 60s, 65536, false);
  fs::remove_all(dir, ec);
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("[  PASSED  ] 1 test"), std::string::npos) << *out;
}

}  // namespace
