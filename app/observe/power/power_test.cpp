#include "app/observe/power/power.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/observe/power/broadcast.h"
#include "app/observe/power/token_port.h"
#include "core/logging/logging.h"
#include "platform/fake_desktop_sources.h"

namespace power {
namespace {

using platform::desktop::testing::FakePowerEvents;

class PowerTest : public ::testing::Test {
 protected:
  void SetUp() override { logging::install(sink_); }
  void TearDown() override { logging::uninstall(); }
  int count(std::string_view text) const {
    int n = 0;
    for (const auto& line : sink_->lines()) n += line.find(text) != std::string::npos;
    return n;
  }
  std::shared_ptr<logging::CapturingSink> sink_ = std::make_shared<logging::CapturingSink>();
};

TEST_F(PowerTest, PhaseChanges) {
  struct Case {
    const char* name;
    std::vector<Phase> requests;
    Phase final_phase;
    std::vector<std::string> lines;
    bool resumed;
  };
  using enum Phase;
  const Case cases[] = {
      {"suspend then resume", {sleep_announced, awake}, awake,
       {"power: phase awake -> sleep-announced", "power: phase sleep-announced -> awake"}, true},
      {"the same phase again logs nothing", {awake, sleep_announced, sleep_announced}, sleep_announced,
       {"power: phase awake -> sleep-announced"}, false},
      {"exit during sleep-announced", {sleep_announced, quitting}, quitting,
       {"power: phase awake -> sleep-announced", "power: phase sleep-announced -> quitting"}, false},
      {"a resume after the exit event leaves quitting", {quitting, awake, sleep_announced}, quitting,
       {"power: phase awake -> quitting"}, false},
  };
  for (const Case& c : cases) {
    sink_->clear();
    PowerState state;
    for (Phase p : c.requests) state.set_phase(p);
    EXPECT_EQ(state.phase(), c.final_phase) << c.name;
    std::vector<std::string> lines;
    for (const auto& e : sink_->entries()) {
      EXPECT_EQ(e.target, kLogTarget) << c.name;
      lines.push_back(e.line.substr(e.line.find("] ", e.line.find("[INFO]")) + 2));
    }
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_EQ(state.take_resumed(), c.resumed) << c.name;
    EXPECT_FALSE(state.take_resumed()) << c.name;  // read and cleared
  }
}

TEST(PowerCodes, NamesAndCodes) {
  EXPECT_EQ(fmt_phase_change(Phase::awake, Phase::quitting), "power: phase awake -> quitting");
  EXPECT_EQ(phase_from_code(0), Phase::awake);
  EXPECT_EQ(phase_from_code(1), Phase::sleep_announced);
  EXPECT_EQ(phase_from_code(2), std::nullopt);
  EXPECT_EQ(phase_from_code(3), Phase::quitting);
  PowerState state;
  TokenPowerPort port(state);
  state.set_phase(Phase::sleep_announced);
  EXPECT_EQ(port.current_phase(), 1);
  port.mark_refresh_in_flight();
  EXPECT_TRUE(state.refresh_in_flight());
  port.refresh_finished();
  EXPECT_FALSE(state.refresh_in_flight());
}

TEST(PowerDrain, NoRefreshReturnsAtOnce) {
  PowerState state;
  EXPECT_TRUE(state.wait_for_refresh_drain(kExitDrain));
}

TEST(PowerDrain, ARefreshThatEndsWhileWaitingEndsTheWait) {
  PowerState state;
  state.mark_refresh_in_flight();
  std::thread refresh([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    state.refresh_finished();
  });
  // Waits far longer than the refresh takes, so only the wake-up can end the wait in time.
  EXPECT_TRUE(state.wait_for_refresh_drain(std::chrono::seconds(30)));
  EXPECT_FALSE(state.refresh_in_flight());
  refresh.join();
}

TEST_F(PowerTest, SuspendDrainsAndWarnsWhenTheRefreshStaysInFlight) {
  PowerState state;
  FakePowerEvents events;
  state.mark_refresh_in_flight();
  broadcast::handle(state, events, platform::desktop::kSuspend);
  EXPECT_EQ(state.phase(), Phase::sleep_announced);
  EXPECT_TRUE(state.refresh_in_flight());
  EXPECT_EQ(count("power: sleep drain timed out with a refresh still in flight"), 1);
  EXPECT_EQ(events.suspends_handled(), 1);

  state.refresh_finished();
  broadcast::handle(state, events, platform::desktop::kResumeAutomatic);
  broadcast::handle(state, events, platform::desktop::kSuspend);  // nothing in flight: no warning
  EXPECT_EQ(count("power: sleep drain timed out"), 1);
  EXPECT_EQ(events.suspends_handled(), 2);
}

TEST_F(PowerTest, BroadcastThread) {
  PowerState state;
  auto stop = platform::WakeFd::create();
  ASSERT_TRUE(stop);
  auto* fake = new FakePowerEvents();
  std::unique_ptr<platform::desktop::PowerEvents> owned(fake);
  fake->push(platform::desktop::kSuspend);
  fake->push(10);  // another code: nothing
  fake->push(platform::desktop::kResumeAutomatic);
  fake->push(platform::desktop::kResumeSuspend);  // a second resume logs nothing
  fake->end();
  broadcast::window_thread(state, [&]() -> platform::Result<std::unique_ptr<platform::desktop::PowerEvents>> {
    return std::move(owned);
  }, *stop);
  EXPECT_EQ(state.phase(), Phase::awake);
  EXPECT_EQ(count("power: observing sleep/wake (logind PrepareForSleep)"), 1);
  EXPECT_EQ(count("power: phase awake -> sleep-announced"), 1);
  EXPECT_EQ(count("power: phase sleep-announced -> awake"), 1);
  EXPECT_EQ(count("power: the connection to logind is gone; sleep/wake are no longer observed"), 1);

  sink_->clear();
  broadcast::window_thread(state, [] { return platform::Result<std::unique_ptr<platform::desktop::PowerEvents>>(
                                            platform::fail(platform::ErrorKind::not_found, "no bus")); }, *stop);
  EXPECT_EQ(count("power: logind's sleep and wake signals cannot be followed (no system bus or no logind); the phase stays awake"), 1);
  EXPECT_EQ(count("observing"), 0);
}

TEST_F(PowerTest, AStoppedThreadEndsWithoutWarning) {
  PowerState state;
  auto stop = platform::WakeFd::create();
  ASSERT_TRUE(stop);
  FakePowerEvents* fake = new FakePowerEvents();
  std::unique_ptr<platform::desktop::PowerEvents> owned(fake);
  std::thread t([&] {
    broadcast::window_thread(state, [&]() -> platform::Result<std::unique_ptr<platform::desktop::PowerEvents>> {
      return std::move(owned);
    }, *stop);
  });
  stop->signal();
  t.join();
  EXPECT_EQ(count("is gone"), 0);
}

}  // namespace
}  // namespace power
