// The bridge with the real hook program and the real event pipeline: HOME and the runtime
// folder point at a temporary folder, the program runs as the AI tools run it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "app/observe/hook_bridge/supervisor.h"
#include "app/pipeline/rdl/test_env.h"
#include "platform/identity.h"
#include "platform/pipe.h"

namespace hook_bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path hook_program() {
  if (const char* dir = std::getenv("TARVIK_BINARY_DIR")) return fs::path(dir) / "hook" / "tarvik-hook";
  return fs::path(TARVIK_TEST_BINARY_DIR) / "hook" / "tarvik-hook";
}

// Runs the hook program with `input` on its standard input and exactly `env`.
int run_hook(const std::vector<std::string>& args, const std::string& input, const std::vector<std::string>& env) {
  std::signal(SIGPIPE, SIG_IGN);
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> argv_s{hook_program().string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = env;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::dup2(in[0], 0);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class HookBridgeWithHookProgram : public rdl::testenv::PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    ASSERT_TRUE(fs::exists(hook_program())) << hook_program();
    home_ = root_ / "home";
    run_ = root_ / "run";
    fs::create_directories(home_);
    fs::create_directories(run_);
    ::chmod(root_.c_str(), 0700);
    ::chmod(run_.c_str(), 0700);
    app_state_ = home_ / ".local/share/ai.welvi.tarvik-desktop";
    fs::create_directories(app_state_);
    ::chmod(app_state_.c_str(), 0700);
    for (const char* v : {"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME"}) {
      const char* old = std::getenv(v);
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    loop_.reset();
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    PipelineTest::TearDown();
  }

  // The program's own defaults for the state folder, the pipe name and the pipeline;
  // only the session and the statistics are the test's.
  BridgeLoop& loop() {
    if (!loop_) {
      BridgeDeps d;
      d.is_enrolled = [] { return true; };
      d.handler.device_id = [] { return std::optional<std::string>("dev-1"); };
      d.handler.clock = &clock_;
      d.handler.stats = &stats_;
      d.handler.registry = &registry_;
      loop_ = std::make_unique<BridgeLoop>(std::move(d), clock_);
    }
    return *loop_;
  }
  std::vector<std::string> env() const {
    return {"HOME=" + home_.string(), "XDG_RUNTIME_DIR=" + run_.string(), "PATH=/usr/bin:/bin"};
  }
  int hook(const std::string& input) const { return run_hook({"--runtime", "claude-code"}, input, env()); }
  fs::path spool() const { return app_state_ / "hook-spool.jsonl"; }

  // The queued hook events' envelopes.
  std::vector<base::Json> queued_hook_events() {
    std::vector<base::Json> out;
    auto lock = rdl::lock_slot();
    if (auto* p = lock.producer())
      for (const auto& q : p->events) {
        base::Json env = q.json();
        if (env.value("collector", "") == "hook.claude_code") out.push_back(std::move(env));
      }
    return out;
  }
  // Waits until `n` events were handed to the emit call.
  bool wait_for_emits(std::uint64_t n) {
    for (int i = 0; i < 500; ++i) {
      std::uint64_t emitted = 0;
      for (const auto& [label, count] : stats_.snapshot().emit) emitted += count;
      if (emitted >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  fs::path home_, run_, app_state_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  BridgeStats stats_;
  ObservedMcpTools registry_{[this] { return std::optional<fs::path>(app_state_); }};
  std::unique_ptr<BridgeLoop> loop_;
};

const std::string kStop = R"({"session_id":"s1","hook_event_name":"Stop"})";

TEST_F(HookBridgeWithHookProgram, HookFrameReachesTheRunningServerAndIsQueued) {
  enable();
  loop().pass();
  ASSERT_TRUE(loop().server_running());
  EXPECT_EQ(loop().server()->path(),
            platform::pipe::hook_pipe_path(run_, app_identity::per_user_object_name().value()));
  // The hook's 30 ms deadline may be missed on a loaded machine; then the frame is in the
  // spool, and the next try goes through the pipe again.
  bool through_pipe = false;
  for (int attempt = 0; attempt < 3 && !through_pipe; ++attempt) {
    fs::remove(spool());
    ASSERT_EQ(hook(kStop), 0);
    through_pipe = !fs::exists(spool());
  }
  ASSERT_TRUE(through_pipe);
  ASSERT_TRUE(wait_for_emits(1));
  const auto events = queued_hook_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event_type"], "ai.response.completed");
  EXPECT_EQ(events[0]["quality"]["late"], false);
  EXPECT_EQ(events[0]["source_ref"], base::Json({{"runtime", "claude-code"}}));
  const auto s = stats_.snapshot();
  EXPECT_EQ(s.runtimes, (CounterMap{{"claude_code", 1}}));
  EXPECT_EQ(s.emit, (CounterMap{{"queued", 1}}));
  EXPECT_EQ(s.malformed, 0u);
  EXPECT_EQ(s.refused, 0u);
}

TEST_F(HookBridgeWithHookProgram, SpoolWrittenWhileNoServerRanIsReplayedLate) {
  // Enrolled but ingestion off: no pipe, the hook spools.
  loop().pass();
  EXPECT_FALSE(loop().server_running());
  ASSERT_EQ(hook(kStop), 0);
  {
    std::ofstream f(spool(), std::ios::app);
    f << "{\"not\":\"a frame\"}\n";
  }
  ASSERT_EQ(hook(R"({"session_id":"s1","hook_event_name":"SessionEnd"})"), 0);
  ASSERT_TRUE(fs::exists(spool()));

  enable();
  loop().pass();
  ASSERT_TRUE(loop().server_running());
  EXPECT_FALSE(fs::exists(spool()));
  EXPECT_EQ(stats_.replayed.load(), 2u);
  EXPECT_EQ(stats_.malformed.load(), 0u);
  const auto events = queued_hook_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["event_type"], "ai.response.completed");
  EXPECT_EQ(events[1]["event_type"], "ai.session.ended");
  for (const auto& e : events) EXPECT_EQ(e["quality"]["late"], true);
  // The statistics line of the start.
  EXPECT_TRUE(sink_->contains("hook bridge: frames=2 mapped=2 malformed=0 replayed=2 refused=0 runtimes=[claude_code=2]"));
}

// A spool taken while no producer is open waits, unread, and is replayed by the first pass
// after the producer opened; it goes only with the snapshot that holds its events.
TEST_F(HookBridgeWithHookProgram, SpoolWaitsForTheProducerAndLeavesWithItsSnapshot) {
  org_id_.reset();  // the producer cannot open
  enable();
  ASSERT_FALSE(rdl::producer_open());
  ASSERT_EQ(hook(kStop), 0);
  loop().pass();
  ASSERT_TRUE(loop().server_running());
  EXPECT_TRUE(fs::exists(app_state_ / "hook-spool.jsonl.draining"));
  EXPECT_EQ(stats_.replayed.load(), 0u);

  org_id_ = "org-1";
  rdl::apply_policy_flags(rdl::producer::fixture::all_on());
  ASSERT_TRUE(rdl::producer_open());
  loop().pass();  // no new spool: the waiting file is taken now
  EXPECT_EQ(stats_.replayed.load(), 1u);
  EXPECT_TRUE(fs::is_empty(app_state_));
  ASSERT_EQ(queued_hook_events().size(), 1u);

  // A restart without a further snapshot still has the event.
  {
    auto lock = rdl::lock_slot();
    rdl::close_producer(lock.slot());
  }
  rdl::apply_policy_flags(rdl::producer::fixture::all_on());
  const auto events = queued_hook_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["quality"]["late"], true);
}

}  // namespace
}  // namespace hook_bridge
