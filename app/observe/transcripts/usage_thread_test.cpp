#include "app/observe/transcripts/usage_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/agent/testing/gated_sleeper.h"
#include "core/logging/logging.h"

namespace transcripts {
namespace {

namespace fs = std::filesystem;
using Kind = rdl::EmitOutcome::Kind;

constexpr std::int64_t kNowMs = 1'700'000'000'000;  // 2023-11-14T22:13:20Z

std::string claude_line(const std::string& id, std::uint64_t input) {
  return R"({"type":"assistant","requestId":"q","timestamp":"2023-11-14T20:00:00Z","message":{"id":")" + id +
         R"(","model":"claude-x","usage":{"input_tokens":)" + std::to_string(input) + "}}}\n";
}

// The neighbours of the thread, each answer changeable while it runs. Model-request events
// are refused (not produced), so all usage lands in the hourly buckets; hourly events get
// `hourly_outcome`.
struct World {
  fs::path root, home, state;
  std::atomic<bool> enabled{true};
  std::atomic<std::uint8_t> rank{3};
  std::atomic<bool> folders{true};
  std::atomic<Kind> hourly_outcome{Kind::queued};
  std::mutex mu;
  std::vector<rdl::RdlEvent> hourly;

  World() {
    char tmpl[] = "/tmp/transcripts-XXXXXX";
    root = ::mkdtemp(tmpl);
    home = root / "home";
    state = root / "state";
    fs::create_directories(home / ".claude/projects/p");
    fs::create_directories(state);
  }
  ~World() { fs::remove_all(root); }

  void write(const std::string& text) { std::ofstream(home / ".claude/projects/p/s.jsonl", std::ios::app) << text; }
  std::vector<rdl::RdlEvent> hourly_events() {
    std::lock_guard l(mu);
    return hourly;
  }

  UsageDeps deps() {
    UsageDeps d;
    d.profile_dir = [this]() -> std::optional<fs::path> { return folders ? std::optional(home) : std::nullopt; };
    d.state_dir = [this]() -> std::optional<fs::path> { return folders ? std::optional(state) : std::nullopt; };
    d.transcripts_enabled = [this] { return enabled.load(); };
    d.level_rank = [this] { return rank.load(); };
    d.device_id = [] { return std::optional<std::string>("dev-1"); };
    d.account_salt = [](const fs::path&) { return std::optional<std::string>(std::string(64, 'a')); };
    d.discover_accounts = [](const fs::path&, std::string_view) { return Accounts{}; };
    d.hook_flag = [] { return false; };
    d.ports.policy_admits_event = [](const rdl::RdlEvent&) { return true; };
    d.ports.emit = [this](rdl::RdlEvent ev) {
      if (ev.event_type != "ai.usage.hourly") return rdl::EmitOutcome::not_produced();
      std::lock_guard l(mu);
      hourly.push_back(std::move(ev));
      switch (hourly_outcome.load()) {
        case Kind::queued: return rdl::EmitOutcome::queued("e", 1, 1);
        case Kind::buffered: return rdl::EmitOutcome::buffered();
        default: return rdl::EmitOutcome::dropped(rdl::DropReason::unknown_type);
      }
    };
    d.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    return d;
  }
};

// Runs the thread with a gated sleeper; `step()` lets one minute pass and waits until the
// thread sleeps again, so the pass in between is complete.
struct Running {
  base::FakeClock clock{kNowMs};
  testing_support::GatedSleeper sleeper{&clock};
  base::StopSignal stop;
  services::ThreadEnv env{clock, sleeper, stop};
  std::thread thread;
  std::size_t calls = 1;
  explicit Running(UsageDeps deps) {
    thread = std::thread([this, deps = std::move(deps)] { usage_thread_main(deps, env); });
    EXPECT_TRUE(sleeper.wait_for_calls(1));
  }
  void step() {
    sleeper.release();
    EXPECT_TRUE(sleeper.wait_for_calls(++calls));
  }
  ~Running() {
    stop.request_stop();
    thread.join();
  }
};

std::uint64_t u64(const rdl::RdlEvent& ev, const std::string& key) { return ev.attributes.at(key).get<std::uint64_t>(); }

TEST(TranscriptsThread, LevelBelowUsageRunsNoPassAndWritesNoCheckpoint) {
  World w;
  w.write(claude_line("m1", 10));
  w.rank = 2;
  Running r(w.deps());
  r.step();
  r.step();
  EXPECT_FALSE(fs::exists(w.state / kCheckpointName));
  EXPECT_TRUE(w.hourly_events().empty());
  w.rank = 3;
  r.step();
  EXPECT_TRUE(fs::exists(w.state / kCheckpointName));
  ASSERT_EQ(w.hourly_events().size(), 1u);
  EXPECT_EQ(u64(w.hourly_events()[0], "gen_ai.usage.input_tokens"), 10u);
  for (auto s : r.sleeper.calls()) EXPECT_EQ(s, 60'000);
}

TEST(TranscriptsThread, QueuedBucketIsNotReportedAgainUntilItGrows) {
  World w;
  w.write(claude_line("m1", 10));
  Running r(w.deps());
  r.step();
  r.step();
  ASSERT_EQ(w.hourly_events().size(), 1u);
  w.write(claude_line("m2", 5));
  r.step();
  ASSERT_EQ(w.hourly_events().size(), 2u);
  EXPECT_EQ(u64(w.hourly_events()[1], "gen_ai.usage.input_tokens"), 15u);
  EXPECT_EQ(u64(w.hourly_events()[1], "morvenet.usage.request_count"), 2u);
}

TEST(TranscriptsThread, BucketNotQueuedIsOfferedAgainEveryMinute) {
  for (Kind k : {Kind::dropped, Kind::buffered}) {
    World w;
    w.write(claude_line("m1", 10));
    w.hourly_outcome = k;
    Running r(w.deps());
    r.step();
    r.step();
    r.step();
    EXPECT_EQ(w.hourly_events().size(), 3u);
  }
}

TEST(TranscriptsThread, MissingFoldersAreLoggedOnceAndLookedUpAgain) {
  auto sink = std::make_shared<logging::CapturingSink>();
  logging::install(sink);
  World w;
  w.write(claude_line("m1", 10));
  w.folders = false;
  {
    Running r(w.deps());
    r.step();
    r.step();
    w.folders = true;
    r.step();
  }
  logging::uninstall();
  std::size_t errors = 0;
  for (const auto& e : sink->entries())
    if (e.target == kLogTarget && e.level == logging::Level::Error) ++errors;
  EXPECT_EQ(errors, 1u);
  EXPECT_EQ(w.hourly_events().size(), 1u);
}

TEST(TranscriptsThread, TranscriptSourceOffPausesWithoutLosingUsage) {
  World w;
  w.write(claude_line("m1", 10));
  w.enabled = false;
  Running r(w.deps());
  r.step();
  EXPECT_TRUE(w.hourly_events().empty());
  w.write(claude_line("m2", 1));
  w.enabled = true;
  r.step();
  ASSERT_EQ(w.hourly_events().size(), 1u);
  EXPECT_EQ(u64(w.hourly_events()[0], "gen_ai.usage.input_tokens"), 11u);
}

TEST(TranscriptsPass, FailedCheckpointWriteIsLoggedAndBucketsStillReported) {
  auto sink = std::make_shared<logging::CapturingSink>();
  logging::install(sink);
  World w;
  w.write(claude_line("m1", 10));
  fs::create_directories(w.state / kCheckpointName / "x");  // a folder where the file belongs
  auto state = new_state();
  collect_usage_pass(w.deps(), w.home, w.state / kCheckpointName, "dev-1", *state, {}, kNowMs, false);
  logging::uninstall();
  EXPECT_TRUE(sink->contains("transcripts: usage collector failed ("));
  EXPECT_TRUE(sink->contains("transcripts: checkpoint not saved ("));
  EXPECT_EQ(w.hourly_events().size(), 1u);
}

}  // namespace
}  // namespace transcripts
