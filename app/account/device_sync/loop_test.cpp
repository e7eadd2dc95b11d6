#include "app/account/device_sync/loop.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/logging/logging.h"
#include "platform/linux/test_support.h"

namespace device_sync {
namespace {

namespace fs = std::filesystem;
using base::Json;

TEST(DeviceSyncBackoff, WaitsByOutcome) {
  Backoff b;
  std::vector<std::int64_t> waits;
  for (int i = 0; i < 8; ++i) waits.push_back(next_wait(b, CycleOutcome::failed(), 0).secs);
  EXPECT_EQ(waits, (std::vector<std::int64_t>{120, 240, 480, 960, 1920, 3600, 3600, 3600}));
  // Success: 540 plus the time modulo 121, both counts back to 0.
  for (std::int64_t now : {0, 120, 121, 1'767'225'600, 1'767'225'720})
    EXPECT_EQ(next_wait(b, CycleOutcome::synced(), now).secs, 540 + now % 121);
  EXPECT_EQ(b.failed, 0u);
  EXPECT_EQ(next_wait(b, CycleOutcome::refused("x"), 120).secs, 660);
  EXPECT_EQ(next_wait(b, CycleOutcome::skipped(), 121).secs, 540);
  // Unauthorized: 60 s, the failure count kept; a failure ends the streak.
  next_wait(b, CycleOutcome::failed(), 0);
  std::vector<NextWait> u;
  for (int i = 0; i < 6; ++i) u.push_back(next_wait(b, CycleOutcome::unauthorized(), 0));
  EXPECT_EQ(b.failed, 1u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(u[i].secs, 60);
    EXPECT_EQ(u[i].record_unauthorized, i >= 4) << i;
    EXPECT_EQ(u[i].warn_unauthorized, i == 4) << i;
  }
  EXPECT_EQ(next_wait(b, CycleOutcome::failed(), 0).secs, 240);
  EXPECT_EQ(b.unauthorized, 0u);
}

// Each sleep moves the fake clock at once; `on_sleep` runs before it returns.
class StepSleeper final : public base::Sleeper {
 public:
  explicit StepSleeper(base::FakeClock& clock) : clock_(clock) {}
  bool sleep_ms(std::int64_t ms, base::StopSignal* stop) override {
    clock_.advance_ms(ms);
    calls.push_back(ms);
    if (on_sleep) on_sleep(calls.size());
    return !(stop && stop->stop_requested());
  }
  std::vector<std::int64_t> calls;
  std::function<void(std::size_t)> on_sleep;

 private:
  base::FakeClock& clock_;
};

class DeviceSyncLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    sync_now_requested() = false;
    reset_requested() = false;
    sink_ = std::make_shared<logging::CapturingSink>();
    logging::install(sink_);
    deps_.profile_dir = [this] { return profile_; };
    deps_.state_dir = [this] { return std::optional<fs::path>(dir_.path()); };
    deps_.http_client = [] { return &http::default_client(); };
    deps_.os_version = [] { return std::string("12"); };
    deps_.resolve = [](const std::string& url, const base::Clock&) {
      return gateway::resolve_endpoint(url, gateway::GatewayRoute::device_sync);
    };
    deps_.ports.policy = [] {
      legacy_policy::LegacyPolicyState s;
      s.paused = 0;
      s.mode = legacy_policy::monitor;
      s.level = 1;
      return std::optional(s);
    };
    deps_.ports.apply_level = [](std::uint8_t) {};
    deps_.ports.access_token = [] { return std::optional<std::string>("at"); };
    deps_.ports.device_id = [] { return std::optional<std::string>("dev"); };
    deps_.ports.transcripts_enabled = [] { return false; };
    // The stand-in and a section every body carries, so that each cycle sends a body.
    deps_.ports.gatherers = stand_in_gatherers();
    deps_.ports.gatherers.build = [inner = deps_.ports.gatherers.build](
                                      const GatherRequest& r, const Gathered& g,
                                      const std::optional<std::vector<UsageRow>>& rows, std::uint8_t rank) {
      Snapshot s = inner(r, g, rows, rank);
      s.sections["identity"] = "{}";
      return s;
    };
    deps_.ports.send = [this](std::string_view, std::string body) -> base::Result<gateway::SyncAnswer> {
      sent_at_.push_back(clock_.now_ms() / 1000);
      bodies_.push_back(body);
      const int status = sent_at_.size() <= statuses_.size() ? statuses_[sent_at_.size() - 1] : 200;
      if (on_send) on_send(sent_at_.size());
      return gateway::SyncAnswer{status, Json{{"accepted", status == 200}}};
    };
    deps_.cell = &cell_;
  }
  void TearDown() override { logging::uninstall(); }

  // Runs the thread until `sends` bodies went out (or the sleeper gave up after many sleeps).
  void run_until(std::size_t sends) {
    sleeper_.on_sleep = [&](std::size_t n) {
      if (sent_at_.size() >= sends || n > 100'000) stop_.request_stop();
      if (on_step) on_step(n);
    };
    services::ThreadEnv env{clock_, sleeper_, stop_};
    run_thread("http://127.0.0.1:9", [] { return Json{{"health", "healthy"}}; }, deps_, env);
  }
  std::vector<std::int64_t> gaps() const {
    std::vector<std::int64_t> out;
    for (std::size_t i = 1; i < sent_at_.size(); ++i) out.push_back(sent_at_[i] - sent_at_[i - 1]);
    return out;
  }

  platform::testing::TempDir dir_;
  std::optional<fs::path> profile_ = dir_.path();
  base::FakeClock clock_{1'767'225'600'000};
  StepSleeper sleeper_{clock_};
  base::StopSignal stop_;
  std::shared_ptr<logging::CapturingSink> sink_;
  SyncStateCell cell_;
  ThreadDeps deps_;
  std::vector<int> statuses_;
  std::vector<std::int64_t> sent_at_;
  std::vector<std::string> bodies_;
  std::function<void(std::size_t)> on_send, on_step;
};

TEST_F(DeviceSyncLoop, FirstAfterNinetySecondsThenBackOffThenNormalPeriod) {
  const std::int64_t start = clock_.now_ms() / 1000;
  statuses_ = {503, 503, 503, 503, 503, 503, 503, 200};
  run_until(9);
  ASSERT_EQ(sent_at_.size(), 9u);
  EXPECT_EQ(sent_at_[0] - start, 90);
  const auto g = gaps();
  EXPECT_EQ(std::vector<std::int64_t>(g.begin(), g.begin() + 7),
            (std::vector<std::int64_t>{120, 240, 480, 960, 1920, 3600, 3600}));
  EXPECT_GE(g[7], 540);
  EXPECT_LE(g[7], 660);
  // Every wait went in 2 s steps.
  for (auto ms : sleeper_.calls) EXPECT_EQ(ms, 2000);
}

TEST_F(DeviceSyncLoop, FifthUnauthorizedInARowLogsOnceAndRecords) {
  statuses_ = {401, 401, 401, 401, 401, 401, 401};
  const fs::path state = dir_.path() / "device-sync-state.json";
  on_send = [&](std::size_t n) {
    // Before the fifth answer is handled, the error is what the cycles left.
    if (n == 5) {
      EXPECT_NE(cell_.get().last_error, "sync_unauthorized");
    }
    if (n == 6) {
      EXPECT_EQ(load_state(state).last_error, "sync_unauthorized");
    }
  };
  run_until(7);
  const std::string line = "device-sync: 5 cycles in a row without an accepted access token (401 or none in memory)";
  std::size_t count = 0;
  for (const auto& l : sink_->lines()) count += l.find(line) != std::string::npos;
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(cell_.get().last_error, "sync_unauthorized");
  EXPECT_EQ(gaps(), (std::vector<std::int64_t>{60, 60, 60, 60, 60, 60}));
}

TEST_F(DeviceSyncLoop, SyncNowEndsTheWaitWithinOneStep) {
  // After the first cycle, a request a minute into the wait.
  std::size_t raised_at = 0;
  on_step = [&](std::size_t n) {
    if (sent_at_.size() == 1 && raised_at == 0 && n == 45 + 30) {
      raised_at = static_cast<std::size_t>(clock_.now_ms() / 1000);
      sync_now_requested() = true;
    }
  };
  run_until(2);
  ASSERT_EQ(sent_at_.size(), 2u);
  ASSERT_NE(raised_at, 0u);
  EXPECT_LE(sent_at_[1] - static_cast<std::int64_t>(raised_at), 2);
  EXPECT_FALSE(sync_now_requested());
}

TEST_F(DeviceSyncLoop, ResetBeforeTheNextCycleGivesAFullBody) {
  on_send = [&](std::size_t n) {
    if (n == 1) {
      reset_requested() = true;
      sync_now_requested() = true;
    }
  };
  // Inside the day the second body would be the short one, unless the reset cleared the hash.
  run_until(2);
  ASSERT_EQ(sent_at_.size(), 2u);
  EXPECT_LE(sent_at_[1] - sent_at_[0], 2);
  EXPECT_NE(bodies_[1].find("\"status\""), std::string::npos);
  EXPECT_EQ(cell_.get().last_ok_at, sent_at_[1]);
}

TEST_F(DeviceSyncLoop, StartUpWaitsForItsFolders) {
  profile_.reset();
  on_step = [&](std::size_t n) {
    if (n == 3) profile_ = dir_.path();
  };
  const std::int64_t start = clock_.now_ms() / 1000;
  run_until(1);
  ASSERT_EQ(sent_at_.size(), 1u);
  EXPECT_EQ(sleeper_.calls[0], 60'000);
  EXPECT_EQ(sent_at_[0] - start, 3 * 60 + 90);
  std::size_t errors = 0;
  for (const auto& e : sink_->entries()) errors += e.level == logging::Level::Error;
  EXPECT_EQ(errors, 1u);
}

TEST_F(DeviceSyncLoop, LoadsTheStateFileAtStart) {
  save_state(dir_.path() / "device-sync-state.json", SyncState{"dev", "h", 5, 6, "unavailable"});
  deps_.ports.access_token = [] { return std::optional<std::string>(); };
  std::optional<SyncState> seen;
  on_step = [&](std::size_t n) {
    if (n == 1) seen = cell_.get();
    if (n == 100) stop_.request_stop();
  };
  run_until(1);
  EXPECT_EQ(seen, (SyncState{"dev", "h", 5, 6, "unavailable"}));
}

}  // namespace
}  // namespace device_sync
