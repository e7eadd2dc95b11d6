#include "platform/process_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <functional>
#include <ostream>

#include "platform/fake_process_source.h"
#include "platform/linux/test_support.h"

namespace platform::processes {
namespace {

using testing::FakeProcEntry;

TEST(ProcessSourceNames, WidenAndImageName) {
  struct Case {
    const char* comm;
    const char* argv0;
    const char* widened;
  };
  const Case widen[] = {
      {"claude", "/home/u/.local/bin/claude", "claude"},
      {"language_server", "/opt/x/language_server_linux_x64", "language_server_linux_x64"},
      {"language_server", "language_server_linux_x64", "language_server_linux_x64"},
      {"language_server", "/opt/x/other_program_name", "language_server"},
      {"language_server", "", "language_server"},
      {"language_server", "/opt/language_server", "language_server"},  // not longer: unchanged
      {"short", "/usr/bin/shortened", "short"},                          // comm under 15 bytes
  };
  for (const Case& c : widen) EXPECT_EQ(widen_comm(c.comm, c.argv0), c.widened) << c.comm << " " << c.argv0;

  EXPECT_EQ(image_file_name("/home/u/.local/share/claude/versions/2.0.14"), "2.0.14");
  EXPECT_EQ(image_file_name("/opt/cursor/cursor (deleted)"), "cursor");
  EXPECT_EQ(image_file_name("cursor"), "cursor");
}

class ProcSourceTree : public ::testing::Test {
 protected:
  void SetUp() override { testing::write_fake_boot_time(root(), 1'700'000'000); }
  const std::filesystem::path& root() const { return dir_.path(); }
  std::vector<ProcessEntry> snap(std::uint32_t own_pid = 1, std::uint32_t own_uid = 1000) {
    ProcProcessSource source(root(), own_pid, own_uid);
    auto s = source.snapshot();
    EXPECT_TRUE(s) << (s ? "" : s.error().message);
    return s ? *s : std::vector<ProcessEntry>{};
  }
  platform::testing::TempDir dir_;
};

TEST_F(ProcSourceTree, ReadsTheEntriesInPidOrder) {
  const FakeProcEntry entries[] = {
      {1, 0, 5, 1000, 3, "systemd", std::string("/sbin/init\0", 11), "/usr/lib/systemd/systemd"},
      {120, 1, 250, 1000, 3, "claude", std::string("claude\0-p\0", 10), "/home/u/.local/share/claude/versions/2.0.14"},
      {33, 1, 100, 1000, std::nullopt, "cursor", std::string("/opt/cursor/cursor\0", 19), "/opt/cursor/cursor (deleted)"},
      {40, 33, 100, 65534, 3, "sleep", std::string("sleep\0", 6), ""},
      {50, 1, 100, 1000, 3, "language_server", std::string("/x/language_server_linux\0", 25), "/x/ls"},
      {60, 1, 100, 1000, 3, "we (ir) d", std::string("a\0", 2), "/bin/\xff" "bad"},
  };
  for (const auto& e : entries) testing::write_fake_proc_entry(root(), e);
  std::filesystem::create_directories(root() / "self");  // not a pid: ignored
  const auto list = snap();
  ASSERT_EQ(list.size(), 6u);
  std::vector<std::uint32_t> pids;
  for (const auto& p : list) pids.push_back(p.pid);
  EXPECT_EQ(pids, (std::vector<std::uint32_t>{1, 33, 40, 50, 60, 120}));

  const ProcessEntry& claude = list[5];
  EXPECT_EQ(claude.parent_pid, 1u);
  EXPECT_EQ(claude.start_ticks, 250u);
  EXPECT_EQ(claude.start_time, 1'700'000'000u + 250u / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK)));
  EXPECT_EQ(claude.session_id, 3u);
  EXPECT_EQ(claude.started_as, "claude");
  EXPECT_EQ(claude.image_name, "2.0.14");
  EXPECT_TRUE(claude.named("claude"));
  EXPECT_TRUE(claude.named("2.0.14"));
  EXPECT_FALSE(claude.named("codex"));
  EXPECT_FALSE(claude.named(""));

  EXPECT_EQ(list[1].image_name, "cursor");             // " (deleted)" cut
  EXPECT_EQ(list[1].session_id, kUnknownSession);      // no sessionid
  EXPECT_EQ(list[2].session_id, kOtherUserSession);    // another user, whatever its audit session
  EXPECT_EQ(list[2].uid, 65534u);
  EXPECT_EQ(list[2].image_name, "");                   // no exe link
  EXPECT_EQ(list[2].name(), "sleep");
  EXPECT_EQ(list[3].started_as, "language_server_linux");
  EXPECT_EQ(list[4].started_as, "we (ir) d");
  EXPECT_EQ(list[4].parent_pid, 1u);                   // a command name with ") " parses
  EXPECT_EQ(list[4].image_name, "\xef\xbf\xbd" "bad");  // not UTF-8: U+FFFD
}

TEST_F(ProcSourceTree, EntriesThatVanishOrAreDamagedAreSkipped) {
  testing::write_fake_proc_entry(root(), {10, 1, 100, 1000, 3, "a", "", ""});
  testing::write_fake_proc_entry(root(), {11, 1, 100, 1000, 3, "b", "", ""});
  testing::write_fake_proc_entry(root(), {12, 1, 100, 1000, 3, "c", "", ""});
  testing::write_fake_proc_entry(root(), {13, 1, 100, 1000, 3, "d", "", ""});
  std::filesystem::remove(root() / "11" / "stat");    // gone between the folder and its stat
  std::filesystem::remove(root() / "12" / "status");  // gone before its status
  testing::write_text(root() / "13" / "stat", "13 (d) S");
  const auto list = snap();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].pid, 10u);
}

TEST_F(ProcSourceTree, OwnSessionAndMissingRoot) {
  testing::write_fake_proc_entry(root(), {77, 1, 100, 1000, 42, "agent", "", ""});
  EXPECT_EQ(ProcProcessSource(root(), 77, 1000).own_session_id(), 42u);
  EXPECT_EQ(ProcProcessSource(root(), 78, 1000).own_session_id(), kUnknownSession);
  EXPECT_FALSE(ProcProcessSource(root() / "none", 1, 0).snapshot());
  // One entry read again, as the snapshot reads it.
  ProcProcessSource source(root(), 77, 1000);
  auto again = source.read(77);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, source.snapshot()->at(0));
  EXPECT_FALSE(source.read(78));
}

// The sweep over a fake tree, with a clock of its own: boot and monotonic time start at
// 1,000,000 s, so a start time near kNowTicks is young.
class ProcSweepTree : public ProcSourceTree {
 protected:
  static std::uint64_t ticks(std::int64_t ms) { return static_cast<std::uint64_t>(ms) * hz() / 1000; }
  static std::uint64_t hz() { return static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK)); }
  std::uint64_t now_ticks() const { return ticks(clock.boot_ms()); }
  // The entry written as a new folder (a new inode) in place of the old one.
  void renew(const FakeProcEntry& e) {
    const auto spare = root() / ".renew";
    testing::write_fake_proc_entry(spare, e);
    std::filesystem::remove_all(root() / std::to_string(e.pid));
    std::filesystem::rename(spare / std::to_string(e.pid), root() / std::to_string(e.pid));
  }
  // A sweep's list; the shared one is the list of the sweep before exactly when no entry
  // changed.
  std::vector<ProcessEntry> sweep_once(ProcessSweep& sweep) {
    auto s = sweep.shared_snapshot();
    EXPECT_TRUE(s);
    if (!s) return {};
    if (previous_) {
      EXPECT_EQ(*s == previous_, **s == *previous_);
    }
    previous_ = *s;
    return **s;
  }
  ProcessList previous_;
  base::FakeClock clock{1'700'000'000'000, 1'000'000'000};
};

}  // namespace

std::ostream& operator<<(std::ostream& os, const ProcessSweep::Reads& r) {
  return os << "{listed " << r.listed << ", in full " << r.in_full << ", stat only " << r.stat_only << ", names " << r.names << "}";
}

namespace {

TEST_F(ProcSweepTree, ReadsOnlyWhatChanged) {
  const FakeProcEntry shell{10, 1, 100, 1000, 3, "bash", std::string("bash\0", 5), "/usr/bin/bash"};
  const FakeProcEntry child{11, 10, 200, 1000, 3, "sleep", std::string("sleep\0", 6), "/usr/bin/sleep"};
  const FakeProcEntry other{12, 1, 300, 65534, 3, "cron", "", ""};
  for (const auto& e : {shell, child, other}) testing::write_fake_proc_entry(root(), e);
  ProcessSweep sweep(root(), 1, 1000, clock);
  EXPECT_EQ(sweep_once(sweep), snap());
  EXPECT_EQ(sweep.last_reads(), (ProcessSweep::Reads{3, 3, 0}));

  struct Step {
    const char* what;
    std::function<void()> change;
    ProcessSweep::Reads reads;
  };
  FakeProcEntry young{14, 10, 0, 1000, 3, "bash", "", "/usr/bin/bash"};
  const Step steps[] = {
      {"nothing changed", [] {}, {3, 0, 0, 3}},
      {"a new process", [&] { testing::write_fake_proc_entry(root(), {13, 1, 400, 1000, 3, "node", "", "/usr/bin/node"}); },
       {4, 1, 0, 3}},
      {"a new process under a reused pid",
       [&] { renew({12, 1, 500, 1000, 3, "claude", "", "/home/u/.local/share/claude/versions/2.0.14"}); },
       {4, 1, 1, 3}},
      {"the same process under a new inode",
       [&] { renew({12, 1, 500, 1000, 3, "claude", "", "/home/u/.local/share/claude/versions/2.0.14"}); },
       {4, 0, 1, 3}},
      {"its parent gone, the child handed to pid 1",
       [&] {
         std::filesystem::remove_all(root() / "10");
         testing::write_fake_proc_entry(root(), {11, 1, 200, 1000, 3, "sleep", "", "/usr/bin/sleep"});
       },
       {3, 0, 1, 2}},
      {"an old process that runs another program: seen by its new name",
       [&] { testing::write_fake_proc_entry(root(), {13, 1, 400, 1000, 3, "codex", "", "/usr/bin/codex"}); },
       {3, 1, 1, 3}},
      {"five minutes later every process is looked at again", [&] { clock.advance_ms(ProcessSweep::kRecheckMs); },
       {3, 0, 3, 0}},
      {"a young process", [&] {
         young.start_ticks = now_ticks() - ticks(1000);
         testing::write_fake_proc_entry(root(), young);
       },
       {4, 1, 0, 3}},
      {"the young process runs its program",
       [&] {
         young.comm = "claude";
         young.exe = "/usr/bin/claude";
         testing::write_fake_proc_entry(root(), young);
       },
       {4, 1, 1, 3}},
      {"the young one is looked at on every sweep", [] {}, {4, 0, 1, 3}},
      {"still at 9 s", [&] { clock.advance_ms(8000); }, {4, 0, 1, 3}},
      {"its name only past 10 s", [&] { clock.advance_ms(2000); }, {4, 0, 0, 4}},
      {"a process ends", [&] { std::filesystem::remove_all(root() / "13"); }, {3, 0, 0, 3}},
      {"a kernel thread", [&] { testing::write_fake_proc_entry(root(), {15, 2, 50, 0, 0, "kworker/0:1", "", ""}); },
       {4, 1, 0, 3}},
      {"a kernel thread runs no program: its name is not read", [] {}, {4, 0, 0, 3}},
  };
  for (const Step& step : steps) {
    step.change();
    const auto list = sweep_once(sweep);
    EXPECT_EQ(sweep.last_reads(), step.reads) << step.what;
    // What the sweep holds is always what a full read finds.
    EXPECT_EQ(list, snap()) << step.what;
  }
}

TEST_F(ProcSweepTree, ARecentSweepIsHandedOnWithoutReading) {
  testing::write_fake_proc_entry(root(), {10, 1, 100, 1000, 3, "bash", "", ""});
  ProcessSweep sweep(root(), 1, 1000, clock);
  auto first = sweep.recent_snapshot(3000);  // none yet: a sweep
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 1u);
  testing::write_fake_proc_entry(root(), {11, 1, 100, 1000, 3, "node", "", ""});
  clock.advance_ms(3000);
  EXPECT_EQ(*sweep.recent_snapshot(3000), *first);
  EXPECT_EQ(sweep.recent_snapshot(2999)->size(), 2u);
  EXPECT_EQ(sweep.snapshot()->size(), 2u);
  EXPECT_EQ(sweep.last_reads(), (ProcessSweep::Reads{2, 0, 0, 2}));
  EXPECT_FALSE(ProcessSweep(root() / "none", 1, 0, clock).snapshot());
}

TEST_F(ProcSweepTree, APidNotHandedOutAgainNeedsNoRead) {
  // The kernel's last pid and count of processes made; pids go up to 32768.
  const auto kernel = [&](std::uint32_t last, std::uint64_t made) {
    testing::write_text(root() / "loadavg", "0.00 0.01 0.05 1/80 " + std::to_string(last) + "\n");
    testing::write_text(root() / "stat", "cpu  1 2 3 4\nbtime 1700000000\nprocesses " + std::to_string(made) + "\n");
  };
  std::filesystem::create_directories(root() / "sys" / "kernel");
  testing::write_text(root() / "sys" / "kernel" / "pid_max", "32768\n");
  const FakeProcEntry shell{10, 1, 100, 1000, 3, "bash", "", "/usr/bin/bash"};
  const FakeProcEntry node{12, 1, 300, 1000, 3, "node", "", "/usr/bin/node"};
  kernel(20, 1000);
  for (const auto& e : {shell, node}) testing::write_fake_proc_entry(root(), e);
  ProcessSweep sweep(root(), 1, 1000, clock);
  sweep_once(sweep);

  // Every step gives both folders new inodes (the kernel let go of them) unless it says
  // otherwise.
  struct Step {
    const char* what;
    std::uint32_t last;
    std::uint64_t made;
    ProcessSweep::Reads reads;
  };
  const Step steps[] = {
      {"no pid handed out here (processes made elsewhere)", 20, 1005, {2, 0, 0, 2}},
      {"pids 21 to 30 handed out", 30, 1015, {2, 0, 0, 2}},
      {"a round past the last pid up to 11", 11, 1100, {2, 0, 1, 1}},
      {"as many processes made as a round takes", 11, 1100 + 32768, {2, 0, 2, 0}},
  };
  for (const Step& step : steps) {
    renew(shell);
    renew(node);
    kernel(step.last, step.made);
    EXPECT_EQ(sweep_once(sweep), snap()) << step.what;
    EXPECT_EQ(sweep.last_reads(), step.reads) << step.what;
  }
  // Pid 12 handed out again, to another program.
  renew({12, 1, 900, 1000, 3, "claude", "", "/usr/bin/claude"});
  kernel(12, 1100 + 32768 + 1);
  EXPECT_EQ(sweep_once(sweep), snap());
  EXPECT_EQ(sweep.last_reads(), (ProcessSweep::Reads{2, 1, 1, 1}));
}

// A /proc of the sweep's own pid namespace ("self" is its pid, 1 here) whose kernel hands
// out pids in turn, as APidNotHandedOutAgainNeedsNoRead's: a process ends by its `comm`
// no longer reading (as /proc's fails once the process is gone), then its folder goes.
class RangedSweepTree : public ProcSweepTree {
 protected:
  void SetUp() override {
    ProcSweepTree::SetUp();
    std::filesystem::create_directories(root() / "sys" / "kernel");
    testing::write_text(root() / "sys" / "kernel" / "pid_max", "32768\n");
    std::filesystem::create_directory_symlink("1", root() / "self");
  }
  void kernel(std::uint32_t last, std::uint64_t made) {
    testing::write_text(root() / "loadavg", "0.00 0.01 0.05 1/80 " + std::to_string(last) + "\n");
    testing::write_text(root() / "stat", "cpu  1 2 3 4\nbtime 1700000000\nprocesses " + std::to_string(made) + "\n");
  }
  void end(std::uint32_t pid) {
    testing::write_text(root() / std::to_string(pid) / "comm", "");
    std::filesystem::remove_all(root() / std::to_string(pid));
  }
};

TEST_F(RangedSweepTree, ListsOnlyThePidsHandedOut) {
  const FakeProcEntry shell{10, 1, 100, 1000, 3, "bash", "", "/usr/bin/bash"};
  const FakeProcEntry child{11, 10, 200, 1000, 3, "sleep", "", "/usr/bin/sleep"};
  const FakeProcEntry node{12, 1, 300, 1000, 3, "node", "", "/usr/bin/node"};
  const FakeProcEntry worker{15, 2, 50, 0, 0, "kworker/0:1", "", ""};
  for (const auto& e : {shell, child, node, worker}) testing::write_fake_proc_entry(root(), e);
  kernel(20, 1000);
  ProcessSweep sweep(root(), 1, 1000, clock);
  // Whole listings until a reading lies 3 s before the last sweep's.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(sweep_once(sweep), snap());
    EXPECT_FALSE(sweep.last_reads().ranged);
    clock.advance_ms(3000);
  }

  struct Step {
    const char* what;
    std::function<void()> change;
    std::uint32_t last;
    std::uint64_t made;
    ProcessSweep::Reads reads;
    std::int64_t then_ms = 3000;
  };
  const Step steps[] = {
      {"nothing handed out: no folder listed, every name read (the kernel thread's too)", [] {}, 20, 1000,
       {4, 0, 0, 4, true}},
      {"a new process under a pid handed out",
       [&] { testing::write_fake_proc_entry(root(), {21, 1, 400, 1000, 3, "node", "", "/usr/bin/node"}); }, 21, 1001,
       {5, 1, 0, 4, true}},
      {"pids handed out whose folders are not there yet", [] {}, 23, 1003, {5, 0, 0, 5, true}},
      {"the folder of one of them, shown after that sweep",
       [&] { testing::write_fake_proc_entry(root(), {23, 1, 500, 1000, 3, "claude", "", "/usr/bin/claude"}); }, 23,
       1003, {6, 1, 0, 5, true}},
      {"an old process that runs another program",
       [&] { testing::write_fake_proc_entry(root(), {12, 1, 300, 1000, 3, "codex", "", "/usr/bin/codex"}); }, 23,
       1003, {6, 1, 1, 6, true}},
      {"a process ends; its child is read again for its new parent",
       [&] {
         end(10);
         testing::write_fake_proc_entry(root(), {11, 1, 200, 1000, 3, "sleep", "", "/usr/bin/sleep"});
       },
       23, 1003, {6, 0, 2, 6, true}},
      {"a kernel thread ends", [&] { end(15); }, 23, 1003, {5, 0, 1, 5, true}},
      {"the folder of a thread is no process",
       [&] { testing::write_fake_proc_entry(root(), {24, 1, 600, 1000, 3, "node", "", "/usr/bin/node", 21}); }, 24,
       1004, {5, 1, 0, 4, true}},
      {"a process that cannot be read when listed",
       [&] {
         testing::write_fake_proc_entry(root(), {25, 1, 700, 1000, 3, "gemini", "", "/usr/bin/gemini"});
         std::filesystem::remove(root() / "25" / "status");
       },
       25, 1005, {6, 2, 0, 4, true}},
      {"it is looked at again", [] {}, 25, 1005, {5, 1, 0, 4, true}},
      {"and again, though its pid was handed out long ago, until it can be read",
       [&] { testing::write_fake_proc_entry(root(), {25, 1, 700, 1000, 3, "gemini", "", "/usr/bin/gemini"}); }, 25,
       1005, {5, 1, 0, 4, true}, ProcessSweep::kRecheckMs},
      {"five minutes after the last whole listing: listed whole (and every process looked at again)", [] {}, 25, 1005,
       {6, 1, 5, 0, false}},
      {"more processes made than a round of the pids takes: listed whole", [] {}, 25, 1005 + 32768,
       {6, 1, 0, 5, false}},
  };
  for (const Step& step : steps) {
    step.change();
    kernel(step.last, step.made);
    EXPECT_EQ(sweep_once(sweep), snap()) << step.what;
    EXPECT_EQ(sweep.last_reads(), step.reads) << step.what;
    clock.advance_ms(step.then_ms);
  }
}

TEST_F(ProcSweepTree, AProcOfAnotherPidNamespaceIsListedWhole) {
  std::filesystem::create_directories(root() / "sys" / "kernel");
  testing::write_text(root() / "sys" / "kernel" / "pid_max", "32768\n");
  testing::write_text(root() / "loadavg", "0.00 0.01 0.05 1/80 20\n");
  testing::write_text(root() / "stat", "cpu  1 2 3 4\nbtime 1700000000\nprocesses 1000\n");
  std::filesystem::create_directory_symlink("77", root() / "self");  // not this process's pid
  testing::write_fake_proc_entry(root(), {10, 1, 100, 1000, 3, "bash", "", "/usr/bin/bash"});
  ProcessSweep sweep(root(), 1, 1000, clock);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sweep_once(sweep), snap());
    EXPECT_FALSE(sweep.last_reads().ranged);
    clock.advance_ms(3000);
  }
}

TEST(RealProc, FindsThisProcessInItsOwnSession) {
  auto source = linux_process_source();
  auto list = source->snapshot();
  ASSERT_TRUE(list);
  auto self = std::find_if(list->begin(), list->end(),
                           [](const ProcessEntry& p) { return p.pid == static_cast<std::uint32_t>(::getpid()); });
  ASSERT_NE(self, list->end());
  EXPECT_EQ(self->session_id, source->own_session_id());
  EXPECT_EQ(self->parent_pid, static_cast<std::uint32_t>(::getppid()));
  EXPECT_EQ(self->image_name, "tarvik_platform_tests");
  EXPECT_GT(self->start_time, 1'600'000'000u);
}


TEST(RealProc, TheSweepReadsAgainOnlyWhatIsNew) {
  ProcessSweep sweep("/proc", static_cast<std::uint32_t>(::getpid()), static_cast<std::uint32_t>(::getuid()));
  ASSERT_TRUE(sweep.snapshot());
  auto list = sweep.snapshot();
  ASSERT_TRUE(list);
  const ProcessSweep::Reads reads = sweep.last_reads();
  EXPECT_LT(reads.in_full, reads.listed / 2 + 1) << "processes read in full in a second sweep";
  auto self = std::find_if(list->begin(), list->end(),
                           [](const ProcessEntry& p) { return p.pid == static_cast<std::uint32_t>(::getpid()); });
  ASSERT_NE(self, list->end());
  EXPECT_EQ(*self, linux_process_source()->read(self->pid));
}

// This process's own /proc under a clock that moves 3 s for each sweep, with the processes
// an hour old by it: once a reading lies 3 s before the last sweep's, sweeps list only the
// pids handed out, and still see a process start, run another program and end.
TEST(RealProc, ARangedSweepSeesAStartAnExecAndAnEnd) {
  char self[32];
  const ssize_t n = ::readlink("/proc/self", self, sizeof self);
  if (n <= 0 || std::string(self, static_cast<std::size_t>(n)) != std::to_string(::getpid()))
    GTEST_SKIP() << "/proc is not of this process's pid namespace";
  base::FakeClock clock(base::system_clock().now_ms(), base::system_clock().boot_ms() + 3'600'000);
  ProcessSweep sweep("/proc", static_cast<std::uint32_t>(::getpid()), static_cast<std::uint32_t>(::getuid()), clock);
  const auto sweep_after_3s = [&] {
    clock.advance_ms(3000);
    auto list = sweep.snapshot();
    EXPECT_TRUE(list);
    return list ? *list : std::vector<ProcessEntry>{};
  };
  const auto find = [](const std::vector<ProcessEntry>& list, pid_t pid) -> std::optional<ProcessEntry> {
    auto it = std::find_if(list.begin(), list.end(), [&](const ProcessEntry& e) { return e.pid == static_cast<std::uint32_t>(pid); });
    return it == list.end() ? std::nullopt : std::optional(*it);
  };
  ASSERT_TRUE(sweep.snapshot());
  sweep_after_3s();

  // A child that waits for a byte, then runs sleep; `done` reads its end once it ran it.
  int go[2], ran[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(ran, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte;
    if (::read(go[0], &byte, 1) == 1) ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(go[0]);
  ::close(ran[1]);
  auto list = sweep_after_3s();
  EXPECT_TRUE(sweep.last_reads().ranged);
  auto seen = find(list, child);
  ASSERT_TRUE(seen) << "the new process";
  EXPECT_EQ(seen->parent_pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_NE(seen->image_name, "sleep");

  ASSERT_EQ(::write(go[1], "x", 1), 1);
  char byte;
  EXPECT_EQ(::read(ran[0], &byte, 1), 0);  // closed by the exec
  list = sweep_after_3s();
  EXPECT_TRUE(sweep.last_reads().ranged);
  seen = find(list, child);
  ASSERT_TRUE(seen) << "the process after its exec";
  EXPECT_EQ(seen->started_as, "sleep");
  EXPECT_EQ(seen->image_name, "sleep");

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  list = sweep_after_3s();
  EXPECT_TRUE(sweep.last_reads().ranged);
  EXPECT_FALSE(find(list, child)) << "the process after its end";
  ::close(go[1]);
  ::close(ran[0]);
}

}  // namespace
}  // namespace platform::processes
