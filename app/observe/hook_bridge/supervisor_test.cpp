#include "app/observe/hook_bridge/supervisor.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/agent/services/standing.h"
#include "app/agent/testing/gated_sleeper.h"
#include "core/hook_frame/hook_frame.h"
#include "core/logging/logging.h"
#include "platform/pipe.h"

namespace hook_bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string line(std::string_view event, std::int64_t at_ms = 1'600'000'000'000) {
  base::Json record = {{"hook_event_name", std::string(event)}, {"session_id", "s1"}};
  return hook_wire::build_frame("claude_code", at_ms, record, 3.5).value();
}

bool can_connect(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/hook-bridge-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    state_ = root_ / "state";
    fs::create_directories(state_);
    fs::create_directories(root_ / "run");
    ::chmod(root_.c_str(), 0700);
    ::chmod(state_.c_str(), 0700);
    ::chmod((root_ / "run").c_str(), 0700);
    pipe_ = root_ / "run" / "test.hooks";
    sink_ = std::make_shared<logging::CapturingSink>();
    logging::install(sink_);
  }
  void TearDown() override {
    loop_.reset();
    logging::uninstall();
    fs::remove_all(root_);
  }

  BridgeDeps deps() {
    BridgeDeps d;
    d.handler.device_id = [] { return std::optional<std::string>("dev-1"); };
    d.handler.emit = [this](rdl::RdlEvent ev) {
      std::lock_guard lock(mu_);
      emitted_.push_back(std::move(ev));
      return rdl::EmitOutcome::queued("id", 1, 0);
    };
    d.handler.source_enabled = [](std::string_view) { return true; };
    d.handler.record_hook_sample = [](double, std::uint64_t) {};
    d.handler.account_flag = [] { return std::uint8_t{4}; };
    d.handler.account_map_snapshot = [] { return std::set<std::string, std::less<>>{}; };
    d.handler.clock = &clock_;
    d.handler.stats = &stats_;
    d.handler.registry = &registry_;
    d.pipe.path = [this] { return platform::Result<fs::path>(pipe_); };
    d.is_enrolled = [this] { return enrolled_.load(); };
    d.ingest_enabled = [this] { return ingest_.load(); };
    d.state_dir = [this] { return state_known_ ? std::optional<fs::path>(state_) : std::nullopt; };
    d.report_collector_error = [this](std::string_view code, std::string_view detail) {
      errors_.push_back(std::string(code) + " " + std::string(detail));
    };
    return d;
  }
  BridgeLoop& loop() {
    if (!loop_) loop_ = std::make_unique<BridgeLoop>(deps(), clock_);
    return *loop_;
  }
  void write_file(const fs::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary | std::ios::app);
    f << text;
    f.close();
    ::chmod(p.c_str(), 0600);
  }
  std::vector<rdl::RdlEvent> emitted() {
    std::lock_guard lock(mu_);
    return emitted_;
  }
  std::size_t stats_lines() const {
    std::size_t n = 0;
    for (const auto& l : sink_->lines())
      if (l.find("hook bridge: frames=") != std::string::npos) ++n;
    return n;
  }
  std::size_t lines_with(std::string_view text) const {
    std::size_t n = 0;
    for (const auto& l : sink_->lines())
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }
  FrameSink recording_sink() {
    return [this](const hook_wire::HookFrame& f, bool from_spool) {
      std::lock_guard lock(mu_);
      replayed_.emplace_back(f.record.value("hook_event_name", ""), from_spool);
    };
  }

  fs::path root_, state_, pipe_;
  base::FakeClock clock_{1'700'000'000'000, 10'000'000};
  BridgeStats stats_;
  ObservedMcpTools registry_{[this] { return std::optional<fs::path>(state_); }};
  std::shared_ptr<logging::CapturingSink> sink_;
  std::unique_ptr<BridgeLoop> loop_;
  std::atomic<bool> enrolled_{true}, ingest_{true};
  bool state_known_ = true;
  std::vector<std::string> errors_;
  std::mutex mu_;
  std::vector<rdl::RdlEvent> emitted_;
  std::vector<std::pair<std::string, bool>> replayed_;
};

TEST_F(BridgeTest, GarbageLineBetweenTwoFramesIsSkipped) {
  write_file(state_ / "hook-spool.jsonl", line("Stop") + "not a frame\n" + "\r\n" + line("SessionEnd"));
  drain_spool(state_, recording_sink(), stats_);
  EXPECT_EQ(replayed_, (std::vector<std::pair<std::string, bool>>{{"Stop", true}, {"SessionEnd", true}}));
  EXPECT_EQ(stats_.replayed.load(), 2u);
  EXPECT_EQ(stats_.malformed.load(), 0u);
  EXPECT_FALSE(fs::exists(state_ / "hook-spool.jsonl"));
  EXPECT_FALSE(fs::exists(state_ / "hook-spool.jsonl.draining"));
}

TEST_F(BridgeTest, LeftoverDrainingFileIsReplayedFirst) {
  write_file(state_ / "hook-spool.jsonl.draining", line("SessionStart"));
  write_file(state_ / "hook-spool.jsonl", line("Stop"));
  drain_spool(state_, recording_sink(), stats_);
  EXPECT_EQ(replayed_, (std::vector<std::pair<std::string, bool>>{{"SessionStart", true}, {"Stop", true}}));
  EXPECT_EQ(stats_.replayed.load(), 2u);
  EXPECT_TRUE(fs::is_empty(state_));
}

TEST_F(BridgeTest, LongLinesAndAFinalLineWithoutLineFeed) {
  std::string last = line("Stop");
  last.pop_back();
  write_file(state_ / "hook-spool.jsonl", std::string(100'000, 'x') + "\n" + line("SessionStart") + last);
  drain_spool(state_, recording_sink(), stats_);
  EXPECT_EQ(replayed_, (std::vector<std::pair<std::string, bool>>{{"SessionStart", true}, {"Stop", true}}));
}

TEST_F(BridgeTest, LinkedSpoolIsNeverReadAndIsRemoved) {
  const fs::path target = root_ / "elsewhere.jsonl";
  write_file(target, line("Stop"));
  fs::create_symlink(target, state_ / "hook-spool.jsonl");
  drain_spool(state_, recording_sink(), stats_);
  EXPECT_TRUE(replayed_.empty());
  EXPECT_EQ(lines_with("hook bridge: the spool is a reparse point; not read"), 1u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(state_ / "hook-spool.jsonl")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(state_ / "hook-spool.jsonl.draining")));
  EXPECT_TRUE(fs::exists(target));  // the link went, not what it points at

  fs::create_symlink(target, state_ / "hook-spool.jsonl");
  drain_spool(state_, recording_sink(), stats_);
  EXPECT_EQ(lines_with("hook bridge: the spool is a reparse point; not read"), 2u);  // one per attempt
  EXPECT_EQ(stats_.replayed.load(), 0u);
}

TEST_F(BridgeTest, UnremovableDrainingFileIsSetAsideAndTheSpoolIsNotLost) {
  // A folder in place of the draining file can be neither read nor unlinked.
  fs::create_directory(state_ / "hook-spool.jsonl.draining");
  write_file(state_ / "hook-spool.jsonl.draining" / "inner", "x");
  write_file(state_ / "hook-spool.jsonl", line("Stop"));
  drain_spool(state_, recording_sink(), stats_);
  EXPECT_EQ(replayed_, (std::vector<std::pair<std::string, bool>>{{"Stop", true}}));
  EXPECT_FALSE(fs::exists(state_ / "hook-spool.jsonl"));
  EXPECT_FALSE(fs::exists(state_ / "hook-spool.jsonl.draining"));
  int set_aside = 0;
  for (const auto& e : fs::directory_iterator(state_))
    if (e.path().filename().string().starts_with("hook-spool.jsonl.draining.replayed-")) ++set_aside;
  EXPECT_EQ(set_aside, 1);
  // Nothing set aside is replayed again.
  drain_spool(state_, recording_sink(), stats_);
  EXPECT_EQ(replayed_.size(), 1u);
}

TEST_F(BridgeTest, NoSpoolNoFolder) {
  drain_spool(state_, recording_sink(), stats_);
  drain_spool(root_ / "missing", recording_sink(), stats_);
  EXPECT_EQ(replay_spool_file(state_, state_ / "hook-spool.jsonl", recording_sink()), 0u);
  EXPECT_TRUE(replayed_.empty());
}

TEST_F(BridgeTest, IngestionOffKeepsThePipeClosedAndTheSpoolWhole) {
  ingest_ = false;
  write_file(state_ / "hook-spool.jsonl", line("SessionStart"));
  loop().pass();
  EXPECT_FALSE(loop().server_running());
  EXPECT_FALSE(can_connect(pipe_));
  write_file(state_ / "hook-spool.jsonl", line("Stop"));
  loop().pass();
  EXPECT_TRUE(emitted().empty());

  ingest_ = true;
  loop().pass();
  ASSERT_TRUE(loop().server_running());
  EXPECT_TRUE(can_connect(pipe_));
  const auto events = emitted();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& ev : events) EXPECT_TRUE(ev.quality.late);
  EXPECT_EQ(events[0].occurred_at_ms, 1'600'000'000'000);
  EXPECT_EQ(stats_.replayed.load(), 2u);
  EXPECT_FALSE(fs::exists(state_ / "hook-spool.jsonl"));

  // Leaving enrollment stops the server within one pass.
  enrolled_ = false;
  loop().pass();
  EXPECT_FALSE(loop().server_running());
  EXPECT_FALSE(can_connect(pipe_));
}

TEST_F(BridgeTest, RunningServerReplaysNewSpoolsButLeavesALoneDrainingFile) {
  loop().pass();
  ASSERT_TRUE(loop().server_running());
  write_file(state_ / "hook-spool.jsonl.draining", line("SessionStart"));
  loop().pass();
  EXPECT_TRUE(fs::exists(state_ / "hook-spool.jsonl.draining"));
  EXPECT_TRUE(emitted().empty());
  write_file(state_ / "hook-spool.jsonl", line("Stop"));
  loop().pass();
  EXPECT_EQ(emitted().size(), 2u);
  EXPECT_TRUE(fs::is_empty(state_));
}

TEST_F(BridgeTest, StatisticsLineOncePer900SecondsWhenChanged) {
  loop().pass();
  ASSERT_TRUE(loop().server_running());
  EXPECT_EQ(stats_lines(), 1u);
  EXPECT_EQ(lines_with("hook bridge: frames=0 mapped=0 malformed=0 replayed=0 refused=0 runtimes=[-] no_device=0 "
                       "unmapped=[-] collector_off=0 emit=[deferred=0 legacy=0 queued=0] skill=[-] tools_lists=0 "
                       "proxy_unmapped=0 spool_bytes=0"),
            1u);
  for (int i = 0; i < 200; ++i) {  // 1,000 s of passes without a change
    clock_.advance_ms(5000);
    loop().pass();
  }
  EXPECT_EQ(stats_lines(), 1u);

  stats_.frames += 1;
  loop().pass();  // more than 900 s after the line: written now
  EXPECT_EQ(stats_lines(), 2u);
  stats_.frames += 1;
  for (int i = 0; i < 179; ++i) {  // 895 s
    clock_.advance_ms(5000);
    loop().pass();
  }
  EXPECT_EQ(stats_lines(), 2u);
  clock_.advance_ms(5000);
  loop().pass();
  EXPECT_EQ(stats_lines(), 3u);
}

TEST_F(BridgeTest, StatisticsLineShowsTheSpoolSize) {
  write_file(state_ / "hook-spool.jsonl", "12345");
  std::optional<BridgeReport> last;
  report_stats(state_, last, 1000, stats_);
  EXPECT_EQ(lines_with("proxy_unmapped=0 spool_bytes=5"), 1u);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->at_monotonic_ms, 1000);
  report_stats(std::nullopt, last, 1000 + 900'000, stats_);  // unchanged: no line, last kept
  EXPECT_EQ(last->at_monotonic_ms, 1000);
  EXPECT_EQ(stats_lines(), 1u);
}

TEST_F(BridgeTest, StartFailureIsReportedOncePerRun) {
  state_known_ = false;
  loop().pass();
  loop().pass();
  EXPECT_EQ(lines_with("hook bridge: cannot listen (no home directory)"), 1u);
  EXPECT_EQ(errors_, (std::vector<std::string>{"hook_bridge_down no home directory"}));

  state_known_ = true;
  loop().pass();
  ASSERT_TRUE(loop().server_running());

  // Off, the name taken by someone else, on again: a new run of failures.
  enrolled_ = false;
  loop().pass();
  auto other = platform::pipe::listen_hook_socket(pipe_);
  ASSERT_TRUE(other);
  enrolled_ = true;
  loop().pass();
  loop().pass();
  EXPECT_FALSE(loop().server_running());
  EXPECT_EQ(lines_with("hook bridge: cannot listen (another server listens on"), 1u);
  ASSERT_EQ(errors_.size(), 2u);
  EXPECT_TRUE(errors_[1].starts_with("hook_bridge_down another server listens on")) << errors_[1];
}

TEST_F(BridgeTest, ChangedRegistryIsSavedByTheNextPass) {
  enrolled_ = false;
  registry_.record_mcp_tool("claude-code", "mcp__gh__list");
  loop().pass();
  std::ifstream f(state_ / "observed-mcp-tools.json");
  std::string text((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(text, R"({"by_client":{"claude-code":{"gh":["list"]}},"exact_by_host":{}})");
  fs::remove(state_ / "observed-mcp-tools.json");
  loop().pass();  // unchanged: not written again
  EXPECT_FALSE(fs::exists(state_ / "observed-mcp-tools.json"));
}

TEST_F(BridgeTest, RunLoopSleepsFiveSecondsAndEndsOnStop) {
  testing_support::GatedSleeper sleeper(&clock_);
  base::StopSignal stop;
  services::ThreadEnv env{clock_, sleeper, stop};
  std::thread t([&] { run_loop(deps(), env); });
  ASSERT_TRUE(sleeper.wait_for_calls(1));
  EXPECT_TRUE(can_connect(pipe_));
  sleeper.release(1);
  ASSERT_TRUE(sleeper.wait_for_calls(2));
  EXPECT_EQ(sleeper.calls(), (std::vector<std::int64_t>{5000, 5000}));
  stop.request_stop();
  t.join();
  EXPECT_FALSE(can_connect(pipe_));  // the server went with the loop
}

// A sleeper that ignores the length it is asked for: a sleep ends only when its signal is
// woken or stopped, so a loop that sleeps through it passes again only when woken.
class WakeOnlySleeper final : public base::Sleeper {
 public:
  bool sleep_ms(std::int64_t, base::StopSignal* stop) override {
    {
      std::lock_guard lock(mu_);
      ++sleeps_;
    }
    return stop && !stop->wait_for_ms(std::int64_t{24} * 3'600'000);
  }
  int sleeps() {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

 private:
  std::mutex mu_;
  int sleeps_ = 0;
};

TEST_F(BridgeTest, StandingChangeEndsTheSleepAndStartsTheServerAtOnce) {
  WakeOnlySleeper sleeper;
  base::StopSignal stop;
  services::ThreadEnv env{clock_, sleeper, stop};
  std::atomic<int> passes{0};
  BridgeDeps d = deps();
  d.is_enrolled = [this, &passes] {
    ++passes;
    return enrolled_.load();
  };
  enrolled_ = false;
  std::thread t([&] { run_loop(d, env); });
  const auto wait_until = [](const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(5ms);
    return done();
  };
  ASSERT_TRUE(wait_until([&] { return sleeper.sleeps() == 1; }));
  EXPECT_EQ(passes.load(), 1);
  EXPECT_FALSE(can_connect(pipe_));

  // Enrolled now: the change wakes the loop, whose next pass starts the server.
  enrolled_ = true;
  services::standing::changed();
  EXPECT_TRUE(wait_until([&] { return sleeper.sleeps() == 2; }));
  EXPECT_EQ(passes.load(), 2);
  EXPECT_TRUE(can_connect(pipe_));

  stop.request_stop();
  t.join();
  EXPECT_FALSE(can_connect(pipe_));
}

TEST_F(BridgeTest, OnlyOneBridgeLoopPerProcess) {
  testing_support::GatedSleeper sleeper(&clock_);
  base::StopSignal stop;
  services::ThreadEnv env{clock_, sleeper, stop};
  detail::reset_run_once_for_tests();
  std::thread first([&] { run(deps(), env); });
  const bool first_runs = sleeper.wait_for_calls(1);
  if (first_runs) run(deps(), env);  // returns at once
  const std::size_t sleeps = sleeper.calls().size();
  stop.request_stop();
  first.join();
  ASSERT_TRUE(first_runs);
  EXPECT_EQ(sleeps, 1u);
}

}  // namespace
}  // namespace hook_bridge
