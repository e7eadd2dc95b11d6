#include "app/agent/startup/workers.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/agent/recorders/services_testing.h"
#include "app/agent/testing/gated_sleeper.h"

namespace {

constexpr std::int64_t kNowMs = 1735787045000;

// One loop body on its own thread with its own sleeper and stop signal.
struct LoopRun {
  base::FakeClock clock{kNowMs};
  testing_support::GatedSleeper sleeper{&clock};
  base::StopSignal stop;
  platform::shell::HeadlessShell shell;
  services::StandIns si = services::make_stand_ins();
  std::unique_ptr<lib::App> app;
  std::thread thread;

  explicit LoopRun(base::FakeClock* app_clock = nullptr) {
    lib::AppEnv env;
    env.clock = app_clock ? app_clock : &clock;
    app = std::make_unique<lib::App>(shell, si.services, env);
  }
  void start(void (*body)(lib::App&, const services::ThreadEnv&)) {
    thread = std::thread([this, body] {
      services::ThreadEnv env{clock, sleeper, stop};
      body(*app, env);
    });
  }
  void finish() {
    stop.request_stop();
    thread.join();
  }
};

TEST(Loops, SettingsPushWaitsThirtySecondsFirstAndPushesOnlyWhatIsPending) {
  LoopRun r;
  r.start(lib::settings_sync_loop);
  ASSERT_TRUE(r.sleeper.wait_for_calls(1));
  EXPECT_EQ(r.si.journal->count("settings_client::has_pending_changes"), 0u);  // nothing before 30 s
  r.sleeper.release();
  ASSERT_TRUE(r.sleeper.wait_for_calls(2));
  EXPECT_EQ(r.si.journal->count("settings_client::has_pending_changes"), 1u);
  EXPECT_EQ(r.si.journal->count("settings_client::push_pending"), 0u);
  r.si.knobs->pending_settings = true;
  r.sleeper.release();
  ASSERT_TRUE(r.sleeper.wait_for_calls(3));
  r.finish();
  EXPECT_EQ(r.si.journal->count("settings_client::push_pending"), 1u);
  EXPECT_EQ(r.sleeper.calls(), (std::vector<std::int64_t>{30'000, 30'000, 30'000}));
}

TEST(Loops, HeartbeatEveryMinuteFromTheStart) {
  LoopRun r;
  r.app->tarvik_state().set_heartbeat_hour(7);
  r.start(lib::heartbeat_loop);
  ASSERT_TRUE(r.sleeper.wait_for_calls(1));
  EXPECT_EQ(r.app->tarvik_state().heartbeat_hour(), lib::hour_index(kNowMs / 1000));
  r.sleeper.release(60);  // one hour later
  ASSERT_TRUE(r.sleeper.wait_for_calls(61));
  EXPECT_EQ(r.app->tarvik_state().heartbeat_hour(), lib::hour_index(kNowMs / 1000) + 1);
  r.finish();
  for (std::int64_t ms : r.sleeper.calls()) EXPECT_EQ(ms, 60'000);
}

TEST(Loops, HeartbeatBefore1970IsHourZero) {
  LoopRun r;
  r.clock.set_now_ms(-86'400'000);
  r.start(lib::heartbeat_loop);
  ASSERT_TRUE(r.sleeper.wait_for_calls(1));
  EXPECT_EQ(r.app->tarvik_state().heartbeat_hour(), 0);
  r.finish();
}

TEST(Loops, LockedSettingsAndAppDiscoveryRunAtOnceThenByPeriod) {
  LoopRun a;
  a.start(lib::local_settings_loop);
  ASSERT_TRUE(a.sleeper.wait_for_calls(1));
  EXPECT_EQ(a.si.journal->count("settings_native::apply_locked_values"), 1u);
  a.finish();
  EXPECT_EQ(a.sleeper.calls(), std::vector<std::int64_t>{60'000});

  LoopRun b;
  b.start(lib::app_discovery_loop);
  ASSERT_TRUE(b.sleeper.wait_for_calls(1));
  b.sleeper.release();
  ASSERT_TRUE(b.sleeper.wait_for_calls(2));
  b.finish();
  EXPECT_EQ(b.si.journal->count("hooks_ffi::rescan_installed_apps"), 2u);
  EXPECT_EQ(b.sleeper.calls(), (std::vector<std::int64_t>{600'000, 600'000}));
}

TEST(Workers, DeviceSyncAndUsageOncePerProcessEvenWhenStartedConcurrently) {
  LoopRun r;
  std::thread t1([&] { lib::start_enrolled_workers(*r.app, "https://a.example"); });
  std::thread t2([&] { lib::start_enrolled_workers(*r.app, "https://a.example"); });
  t1.join();
  t2.join();
  r.app->threads().request_stop();
  ASSERT_TRUE(r.app->threads().wait_until_ended(10'000));
  const auto& j = *r.si.journal;
  EXPECT_EQ(j.count("device_sync::run_thread https://a.example"), 1u);
  EXPECT_EQ(j.count("transcripts::usage_thread_main"), 1u);
  EXPECT_EQ(j.count("token::run_lifecycle https://a.example"), 2u);
  EXPECT_EQ(j.count("hook_bridge::run"), 2u);
}

TEST(Threads, NamesStopAndFailure) {
  base::FakeClock clock;
  testing_support::GatedSleeper sleeper(&clock);
  lib::Threads threads(clock, sleeper);
  ASSERT_TRUE(threads.spawn("a-very-long-thread-name", [](const services::ThreadEnv& env) {
    while (env.sleeper.sleep_ms(1000, &env.stop)) {
    }
  }));
  ASSERT_TRUE(threads.spawn("thrower", [](const services::ThreadEnv&) { throw std::runtime_error("x"); }));
  ASSERT_TRUE(sleeper.wait_for_calls(1));
  EXPECT_EQ(threads.started(), (std::vector<std::string>{"a-very-long-thread-name", "thrower"}));
  threads.request_stop();
  EXPECT_TRUE(threads.wait_until_ended(10'000));
  EXPECT_EQ(threads.running(), 0u);
}

TEST(Threads, RunOnABigStack) {
  bool ran = false;
  ASSERT_TRUE(lib::run_on_thread_with_stack(8 * 1024 * 1024, [&] {
    char big[4 * 1024 * 1024];
    big[0] = 1;
    big[sizeof big - 1] = 1;
    ran = big[0] == big[sizeof big - 1];
  }));
  EXPECT_TRUE(ran);
}

}  // namespace
