#include "app/ui/update/bench_testing.h"
#include "app/agent/testing/gated_sleeper.h"

namespace update {
namespace {

using namespace update::testing;

using AutoUpdateTest = UpdaterBench;
using IdleRelaunchTest = UpdaterBench;

TEST_F(AutoUpdateTest, InstallsOnceAndRecordsTheVersion) {
  Updater& u = make();
  serve_update("0.1.130");
  ASSERT_TRUE(check_once());
  u.wait_for_tasks();
  EXPECT_EQ(state_.read_installed_version(), "0.1.130");
  EXPECT_TRUE(logged("[tarvik_desktop_lib::update][INFO] update 0.1.130 installed automatically, waiting for the relaunch"));
  EXPECT_EQ(rec_.restarts.load(), 0);  // the watcher relaunches
  EXPECT_EQ(rec_.tray_refreshes.load(), 2);
  EXPECT_EQ(read_all(install_ / "manifest.json"), R"({"name":"tarvik-desktop","version":"0.1.130"})");

  // The same version again starts nothing.
  const int package_requests = static_cast<int>(server_.seen("/pkg/0.1.130").size());
  ASSERT_TRUE(check_once());
  u.wait_for_tasks();
  EXPECT_EQ(static_cast<int>(server_.seen("/pkg/0.1.130").size()), package_requests);
}

TEST_F(AutoUpdateTest, RetryOnlyOnAPeriodicCheckAfterAFailure) {
  rec_.auto_update = true;
  Updater& u = make();
  serve_update("0.1.130");
  server_.set("/pkg/0.1.130", Answer{404, ""});
  ASSERT_TRUE(check_once());
  u.wait_for_tasks();
  EXPECT_TRUE(logged("automatic update to 0.1.130 failed: Download request failed with status: 404 Not Found"));
  auto downloads = [&] { return server_.seen("/pkg/0.1.130").size() / 2; };
  EXPECT_EQ(downloads(), 1u);

  // An on-demand check does not retry it.
  (void)u.check_for_update();
  u.wait_for_tasks();
  EXPECT_EQ(downloads(), 1u);
  // The next periodic check does.
  ASSERT_TRUE(check_once());
  u.wait_for_tasks();
  EXPECT_EQ(downloads(), 2u);
  // The retry failed too; once the package is there the next periodic check installs it,
  // and a version whose installation did not fail is not installed again.
  serve_update("0.1.130");
  ASSERT_TRUE(check_once());
  u.wait_for_tasks();
  EXPECT_EQ(state_.read_installed_version(), "0.1.130");
  EXPECT_EQ(downloads(), 3u);
  ASSERT_TRUE(check_once());
  u.wait_for_tasks();
  EXPECT_EQ(downloads(), 3u);
}

TEST_F(AutoUpdateTest, NewerVersionAfterAnInstalledOne) {
  Updater& u = make();
  state_.set_installed_version("0.1.130");
  state_.set_auto_attempted("0.1.130");
  serve_update("0.1.131");
  ASSERT_TRUE(check_once());
  u.wait_for_tasks();
  EXPECT_EQ(state_.read_installed_version(), "0.1.131");
}

TEST_F(AutoUpdateTest, NotWhenOffOrMachineWide) {
  struct Row {
    std::string name;
    bool auto_update;
    bool machine_wide;
  };
  const Row rows[] = {{"auto_update off", false, false}, {"machine-wide", true, true}};
  for (const auto& row : rows) {
    rec_.auto_update = row.auto_update;
    Settings s = settings();
    if (row.machine_wide) s.machine_folders = {dir_.path()};
    UpdateState state;  // the scope is worked out once per state
    Updater u(state, s, recording_ports(rec_, install_ / "tarvik_desktop"));
    serve_update("0.1.130");
    u.run_check();
    ASSERT_TRUE(state.copy_pending_update()) << row.name;
    u.wait_for_tasks();
    EXPECT_TRUE(server_.seen("/pkg/0.1.130").empty()) << row.name;
    EXPECT_FALSE(state.read_auto_attempted()) << row.name;
  }
}

TEST_F(IdleRelaunchTest, Passes) {
  using platform::desktop::InputTicks;
  struct Row {
    std::string name;
    std::optional<std::string> installed;
    bool auto_update;
    bool later;
    std::optional<InputTicks> idle;
    std::optional<std::uint32_t> foreground;
    bool relaunch;
  };
  const std::uint32_t now = 5'000'000;
  const Row rows[] = {
      {"nothing installed", std::nullopt, true, false, InputTicks{0, now}, std::nullopt, false},
      {"600,000 ms idle", "0.1.130", true, false, InputTicks{now - 600'000, now}, std::nullopt, true},
      {"599,999 ms idle", "0.1.130", true, false, InputTicks{now - 599'999, now}, std::nullopt, false},
      {"tick wraparound", "0.1.130", true, false, InputTicks{0xFFFF'FFFFu - 599'000, 1'000}, std::nullopt, true},
      {"tick wraparound, too short", "0.1.130", true, false, InputTicks{0xFFFF'FFFFu - 500, 1'000}, std::nullopt, false},
      {"no idle time", "0.1.130", true, false, std::nullopt, std::nullopt, false},
      {"AI app in front", "0.1.130", true, false, InputTicks{0, now}, 4242u, false},
      {"other app in front", "0.1.130", true, false, InputTicks{0, now}, 77u, true},
      {"process id 0", "0.1.130", true, false, InputTicks{0, now}, 0u, true},
      {"auto_update off", "0.1.130", false, false, InputTicks{0, now}, std::nullopt, false},
      {"auto_update off, relaunch later", "0.1.130", false, true, InputTicks{0, now}, std::nullopt, true},
  };
  for (const auto& row : rows) {
    UpdateState state;
    Ports p = recording_ports(rec_, install_ / "tarvik_desktop");
    {
      std::lock_guard lock(rec_.mu);
      rec_.idle = row.idle;
      rec_.foreground = row.foreground;
      rec_.ai_pids = {4242u};
    }
    rec_.auto_update = row.auto_update;
    if (row.installed) state.set_installed_version(*row.installed);
    state.relaunch_later = row.later;
    Updater u(state, settings(), p);
    const int before = rec_.restarts.load();
    EXPECT_EQ(u.relaunch_pass(), row.relaunch) << row.name;
    EXPECT_EQ(rec_.restarts.load() - before, row.relaunch ? 1 : 0) << row.name;
  }
  EXPECT_TRUE(logged("[tarvik_desktop_lib::update][INFO] relaunching into the installed update (idle window)"));
}

TEST_F(IdleRelaunchTest, AiAppInFrontPostponesUntilAnotherComesForward) {
  Updater& u = make();
  state_.set_installed_version("0.1.130");
  {
    std::lock_guard lock(rec_.mu);
    rec_.idle = platform::desktop::InputTicks{0, 100'000'000};  // idle for more than a day
    rec_.foreground = 4242;
    rec_.ai_pids = {4242};
  }
  base::FakeClock clock;
  testing_support::GatedSleeper sleeper(&clock);
  base::StopSignal stop;
  services::ThreadEnv env{clock, sleeper, stop};
  std::thread loop([&] { u.idle_relaunch_loop(env); });
  ASSERT_TRUE(sleeper.wait_for_calls(1));
  EXPECT_EQ(sleeper.calls()[0], 30'000);
  sleeper.release(3);
  ASSERT_TRUE(sleeper.wait_for_calls(4));
  EXPECT_EQ(rec_.restarts.load(), 0);
  {
    std::lock_guard lock(rec_.mu);
    rec_.foreground = 77;
  }
  sleeper.release();
  loop.join();  // the relaunch ends the watcher
  EXPECT_EQ(rec_.restarts.load(), 1);
}

}  // namespace
}  // namespace update
