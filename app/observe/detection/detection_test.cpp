#include "app/observe/detection/detection.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include <chrono>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "core/logging/logging.h"
#include "platform/fake_desktop_sources.h"
#include "platform/fake_process_source.h"

namespace detection {
namespace {

using platform::desktop::testing::FakeWindowSystem;
using platform::processes::ProcessEntry;
using platform::processes::testing::FakeProcessSource;

// A detection context over fakes: processes by pid with their names, windows, a catalogue of
// known bundle ids, and the delivered transitions as "<kind> <bundle> <pid>".
struct Rig {
  base::FakeClock clock;
  std::shared_ptr<FakeProcessSource> processes = std::make_shared<FakeProcessSource>(7, 1);
  std::shared_ptr<FakeWindowSystem> windows = std::make_shared<FakeWindowSystem>();
  std::map<std::uint32_t, Description> descriptions;
  std::set<std::string> known = {"cursor", "claude"};
  std::map<std::uint32_t, int> described;
  std::mutex mu;
  std::vector<std::string> delivered;
  std::unique_ptr<DetectionContext> ctx;

  Rig() {
    DetectionPorts p;
    p.processes = processes;
    p.windows = windows;
    p.describe = [this](std::uint32_t pid) -> std::optional<Description> {
      ++described[pid];
      auto it = descriptions.find(pid);
      if (it == descriptions.end()) return std::nullopt;
      return it->second;
    };
    p.classify = [this](std::string_view b, const std::optional<std::string>&) { return known.contains(std::string(b)); };
    p.deliver = [this](std::uint32_t kind, const char* b, const char* t, std::uint32_t pid) {
      std::lock_guard lock(mu);
      std::ostringstream o;
      o << kind << ' ' << b << ' ' << pid << (t ? std::string(" team=") + t : std::string());
      delivered.push_back(o.str());
    };
    ctx = std::make_unique<DetectionContext>(p, nullptr, &clock);
  }
  // A process of the agent's session (or of `session`) whose image is `bundle`.
  void run(std::uint32_t pid, const std::string& bundle, std::uint32_t parent = 1, std::uint32_t session = 7) {
    ProcessEntry e = processes->entry(pid, bundle, parent);
    e.session_id = session;
    entries[pid] = e;
    descriptions[pid] = Description{bundle, std::nullopt};
    processes->set(list());
  }
  void end(std::uint32_t pid) {
    entries.erase(pid);
    processes->set(list());
  }
  std::vector<ProcessEntry> list() const {
    std::vector<ProcessEntry> out;
    for (const auto& [pid, e] : entries) out.push_back(e);
    return out;
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(delivered, {});
  }
  std::map<std::uint32_t, ProcessEntry> entries;
};

using Lines = std::vector<std::string>;

TEST(DetectionSweep, InitialSweepReportsWhatRunsInTheAgentsSession) {
  Rig rig;
  rig.run(10, "cursor");
  rig.run(11, "claude");
  rig.run(12, "editor");                      // not an AI app
  rig.run(13, "claude", 1, 9);                // another session
  rig.run(14, "cursor", 1, platform::processes::kOtherUserSession);  // another user
  rig.windows->set_windows({10});
  rig.ctx->initial_sweep();
  EXPECT_EQ(rig.take(), (Lines{"3 claude 11", "1 cursor 10"}));
  EXPECT_EQ(rig.described.count(13), 0u);  // other sessions are never described
  EXPECT_EQ(rig.ctx->cache_size(), 2u);
}

TEST(DetectionSweep, NothingBeforeTheInitialSweepAndNothingAfterItFailed) {
  Rig rig;
  rig.run(10, "cursor");
  rig.ctx->refresh_observer_state();
  rig.ctx->timer_sweep();
  EXPECT_EQ(rig.processes->snapshots(), 0);
  EXPECT_TRUE(rig.take().empty());

  auto sink = std::make_shared<logging::CapturingSink>();
  logging::install(sink);
  rig.processes->fail();
  rig.ctx->initial_sweep();
  EXPECT_TRUE(sink->contains("app sweep: the process snapshot failed"));
  logging::uninstall();
  rig.processes->set(rig.list());
  rig.ctx->timer_sweep();
  EXPECT_EQ(rig.ctx->sweeps(), 0u);
}

TEST(DetectionSweep, AppsStartingLaterAndWindowsAppearing) {
  Rig rig;
  rig.ctx->initial_sweep();
  rig.run(20, "cursor");
  rig.ctx->timer_sweep();
  EXPECT_EQ(rig.take(), (Lines{"3 cursor 20"}));  // window not yet visible
  rig.run(21, "cursor", 20);
  rig.windows->set_windows({21});
  rig.clock.advance_ms(3000);
  rig.ctx->timer_sweep();
  EXPECT_EQ(rig.take(), (Lines{"4 cursor 20", "1 cursor 21"}));
  rig.windows->set_windows({});
  rig.clock.advance_ms(3000);
  rig.ctx->timer_sweep();
  rig.clock.advance_ms(2999);
  rig.ctx->timer_sweep();
  EXPECT_TRUE(rig.take().empty());
  rig.clock.advance_ms(1);
  rig.ctx->timer_sweep();
  EXPECT_EQ(rig.take(), (Lines{"2 cursor 21"}));
  rig.end(20);
  rig.end(21);
  rig.clock.advance_ms(3000);
  rig.ctx->timer_sweep();
  EXPECT_TRUE(rig.take().empty());  // an exited app that ends says nothing
  EXPECT_EQ(rig.ctx->cache_size(), 0u);
}

TEST(DetectionSweep, DescribedOncePerStartAndAgainForAReusedPid) {
  Rig rig;
  rig.run(30, "cursor");
  rig.run(31, "unknown-tool");
  rig.ctx->initial_sweep();
  for (int i = 0; i < 3; ++i) rig.ctx->timer_sweep();
  EXPECT_EQ(rig.described[30], 1);
  EXPECT_EQ(rig.described[31], 1);  // not an AI app: not described again while it runs
  rig.run(30, "claude");            // the pid now belongs to another program
  rig.ctx->timer_sweep();
  EXPECT_EQ(rig.described[30], 2);
  EXPECT_EQ(rig.take(), (Lines{"3 cursor 30", "4 cursor 30", "3 claude 30"}));
}

// A sweep whose list is a new one of the same entries finds nothing started or stopped,
// as one whose list is the same object.
TEST(DetectionSweep, AListOfTheSameEntriesChangesNothing) {
  Rig rig;
  rig.run(30, "cursor");
  rig.run(31, "editor");
  rig.windows->set_windows({30});
  rig.ctx->initial_sweep();
  EXPECT_EQ(rig.take(), (Lines{"1 cursor 30"}));
  rig.ctx->timer_sweep();
  rig.processes->set(rig.list());
  rig.ctx->timer_sweep();
  EXPECT_TRUE(rig.take().empty());
  EXPECT_EQ(rig.described[30], 1);
  EXPECT_EQ(rig.described[31], 1);
  // The same list with the window gone, then the same again: the exit after the debounce.
  rig.windows->set_windows({});
  rig.ctx->timer_sweep();
  rig.clock.advance_ms(3000);
  rig.ctx->timer_sweep();
  EXPECT_EQ(rig.take(), (Lines{"2 cursor 30"}));
}

TEST(DetectionSweep, TransitionsWithNulBytesAreNotDelivered) {
  Rig rig;
  rig.known.insert(std::string("bad\0id", 6));
  rig.known.insert("teamed");
  rig.run(40, "x");
  rig.descriptions[40] = Description{std::string("bad\0id", 6), std::nullopt};
  rig.run(41, "teamed");
  rig.descriptions[41] = Description{"teamed", std::string("Te\0am", 5)};
  rig.run(42, "cursor");
  rig.descriptions[42] = Description{"cursor", "Anysphere"};
  rig.ctx->initial_sweep();
  EXPECT_EQ(rig.take(), (Lines{"3 cursor 42 team=Anysphere", "3 teamed 41"}));
}

// A process whose program or user changed between the snapshot and its description (a
// program that another user's process execs) is not taken for what the description says.
TEST(DetectionSweep, ADescriptionCountsOnlyForTheProcessTheSnapshotSaw) {
  struct Case {
    const char* name;
    std::optional<std::string> reread_name;  // none: gone
    std::uint32_t reread_session;
    bool reported;
  };
  const Case cases[] = {
      {"unchanged", "launcher", 7, true},
      {"it ran another program since", "cursor", 7, false},
      {"it changed to another user since", "launcher", platform::processes::kOtherUserSession, false},
      {"it is gone", std::nullopt, 7, false},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.ctx->initial_sweep();
    rig.run(60, "launcher");
    rig.descriptions[60] = Description{"cursor", std::nullopt};
    if (c.reread_name) {
      ProcessEntry again = rig.processes->entry(60, *c.reread_name);
      again.session_id = c.reread_session;
      rig.processes->set_reread(60, again);
    } else {
      rig.processes->set_reread(60, std::nullopt);
    }
    rig.ctx->timer_sweep();
    EXPECT_EQ(rig.take(), c.reported ? Lines{"3 cursor 60"} : Lines{}) << c.name;
  }
}

TEST(DetectionThrottle, WakeUpsWithin250MsOfASweepStartAreDropped) {
  // Each step: milliseconds to advance, then a wake-up ('w') or the timer ('t'); and the
  // number of observer sweeps after it.
  struct Step {
    std::int64_t advance;
    char what;
    std::uint64_t sweeps;
  };
  const Step steps[] = {
      {0, 'w', 1},   {100, 'w', 1}, {149, 'w', 1}, {1, 'w', 2},    // 250 ms after the first start
      {10, 't', 3},                                                   // the timer sweeps at once
      {200, 'w', 3}, {49, 'w', 3},  {1, 'w', 4},                      // the timer restarted the window
      {250, 'w', 5}, {0, 'w', 5},
  };
  Rig rig;
  rig.ctx->initial_sweep();
  const std::uint64_t base = rig.ctx->sweeps();
  int i = 0;
  for (const Step& s : steps) {
    rig.clock.advance_ms(s.advance);
    if (s.what == 'w') {
      rig.ctx->request_sweep();
    } else {
      rig.ctx->timer_sweep();
    }
    EXPECT_EQ(rig.ctx->sweeps() - base, s.sweeps) << "step " << i++;
  }
}

// The observer thread on the real clock: readiness, the wake-up message, window system
// notifications, and none for changes between the agent's own windows.
TEST(DetectionObserver, WakeUpsSweep) {
  Rig rig;
  rig.ctx = std::make_unique<DetectionContext>(
      DetectionPorts{rig.processes, rig.windows,
                     [&](std::uint32_t pid) -> std::optional<Description> { return rig.descriptions.at(pid); },
                     [&](std::string_view b, const std::optional<std::string>&) { return rig.known.contains(std::string(b)); },
                     [&](std::uint32_t kind, const char* b, const char*, std::uint32_t pid) {
                       std::lock_guard lock(rig.mu);
                       rig.delivered.push_back(std::to_string(kind) + " " + b + " " + std::to_string(pid));
                     },
                     {}},
      nullptr);
  rig.ctx->initial_sweep();
  auto stop = platform::WakeFd::create();
  ASSERT_TRUE(stop);
  std::promise<bool> ready;
  std::thread t([&] { rig.ctx->observer_loop(*stop, [&](bool ok) { ready.set_value(ok); }); });
  ASSERT_TRUE(ready.get_future().get());
  auto wait_for = [&](std::uint64_t sweeps) {
    for (int i = 0; i < 2000 && rig.ctx->sweeps() < sweeps; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return rig.ctx->sweeps() >= sweeps;
  };
  const std::uint64_t start = rig.ctx->sweeps();
  rig.run(50, "cursor");
  rig.ctx->post_wake();
  ASSERT_TRUE(wait_for(start + 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  rig.windows->set_windows({50});
  rig.windows->notify();
  ASSERT_TRUE(wait_for(start + 2));
  EXPECT_EQ(rig.take(), (Lines{"3 cursor 50", "4 cursor 50", "1 cursor 50"}));
  stop->signal();
  t.join();
}

TEST(DetectionObserver, ChangesBetweenTheAgentsOwnWindowsDoNotSweep) {
  Rig rig;
  rig.ctx->initial_sweep();
  const std::uint64_t start = rig.ctx->sweeps();
  auto stop = platform::WakeFd::create();
  ASSERT_TRUE(stop);
  std::promise<bool> ready;
  std::thread t([&] { rig.ctx->observer_loop(*stop, [&](bool ok) { ready.set_value(ok); }); });
  ASSERT_TRUE(ready.get_future().get());
  rig.windows->notify(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // well before the 3000 ms timer
  EXPECT_EQ(rig.ctx->sweeps(), start);
  stop->signal();
  t.join();
}

}  // namespace
}  // namespace detection

namespace detection {
namespace {

// The real process list: a copy of `sleep` under an AI app's name is reported when it runs
// as the agent's user, never when it runs as another (uid 65534).
TEST(DetectionRealProcesses, OnlyTheAgentsOwnUserCounts) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as uid 65534";
  char tmpl[] = "/tmp/tarvik-detect-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  std::filesystem::permissions(dir, std::filesystem::perms(0755));
  // A name of this test's own, so that apps of tests running beside it do not count.
  const std::string name = "ai-app-" + std::to_string(::getpid());
  const std::string copy = (dir / name).string();
  std::filesystem::copy_file("/bin/sleep", copy);
  std::filesystem::permissions(copy, std::filesystem::perms(0755));
  auto start = [&](bool other_user) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (other_user && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
      ::execl(copy.c_str(), name.c_str(), "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  };
  std::mutex mu;
  std::vector<std::uint32_t> reported;
  DetectionPorts p;
  p.processes = std::shared_ptr<platform::processes::ProcessSource>(platform::processes::linux_process_source());
  p.describe = [](std::uint32_t pid) -> std::optional<Description> {
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return std::nullopt;
    return Description{target.filename().string(), std::nullopt};
  };
  p.classify = [&](std::string_view b, const std::optional<std::string>&) { return b == name; };
  p.deliver = [&](std::uint32_t, const char*, const char*, std::uint32_t pid) {
    std::lock_guard lock(mu);
    reported.push_back(pid);
  };
  // Waits (generously) until the child runs the copy.
  auto running_copy = [&](pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
      std::error_code ec;
      if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string() == copy) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  DetectionContext ctx(p, nullptr);
  const pid_t other = start(true);
  EXPECT_TRUE(running_copy(other));
  ctx.initial_sweep();
  const pid_t own = start(false);
  EXPECT_TRUE(running_copy(own));
  ctx.timer_sweep();
  ::kill(other, SIGKILL);
  ::kill(own, SIGKILL);
  ::waitpid(other, nullptr, 0);
  ::waitpid(own, nullptr, 0);
  std::filesystem::remove_all(dir);
  std::lock_guard lock(mu);
  EXPECT_EQ(reported, (std::vector<std::uint32_t>{static_cast<std::uint32_t>(own)}));
}

}  // namespace
}  // namespace detection
