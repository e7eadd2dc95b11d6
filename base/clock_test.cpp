#include "base/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <vector>

namespace base {
namespace {

constexpr std::int64_t kHourMs = 3'600'000;

// Runs `fn` on another thread and keeps calling `poke` until it has returned. The result
// does not depend on how the two threads are scheduled.
template <typename Fn, typename Poke>
auto run_until_done(Fn fn, Poke poke) {
  auto fut = std::async(std::launch::async, fn);
  while (fut.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) poke();
  return fut.get();
}

TEST(StopSignal, StopEndsALongWaitEarly) {
  StopSignal stop;
  const bool stopped = run_until_done([&] { return stop.wait_for_ms(kHourMs); }, [&] { stop.request_stop(); });
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(stop.stop_requested());
}

TEST(StopSignal, StopEndsAnUnboundedWait) {
  StopSignal stop;
  const bool stopped = run_until_done([&] { return stop.wait_for_ms(std::numeric_limits<std::int64_t>::max()); },
                                      [&] { stop.request_stop(); });
  EXPECT_TRUE(stopped);
}

TEST(StopSignal, StopBeforeTheWaitReturnsAtOnce) {
  StopSignal stop;
  stop.request_stop();
  EXPECT_TRUE(stop.wait_for_ms(kHourMs));
  EXPECT_TRUE(stop.wait_for_ms(0));
}

TEST(StopSignal, NotifyWakesWithoutStopping) {
  StopSignal stop;
  const bool stopped = run_until_done([&] { return stop.wait_for_ms(kHourMs); }, [&] { stop.notify(); });
  EXPECT_FALSE(stopped);
  EXPECT_FALSE(stop.stop_requested());
}

TEST(StopSignal, AWakeWithoutWaiterEndsTheNextWaitOnly) {
  StopSignal stop;
  stop.notify();
  EXPECT_FALSE(stop.wait_for_ms(kHourMs));  // returns at once, not stopped
  EXPECT_FALSE(stop.wait_for_ms(1));        // the wake was used up: this one times out
}

TEST(StopSignal, LinkForwardsAStopWhileItLives) {
  StopSignal shared, own, late;
  {
    auto link = shared.forward_stop_to(own);
    const bool stopped = run_until_done([&] { return own.wait_for_ms(kHourMs); }, [&] { shared.request_stop(); });
    EXPECT_TRUE(stopped);
  }
  // Linking to a signal that is stopped already stops the target at once.
  auto link = shared.forward_stop_to(late);
  EXPECT_TRUE(late.stop_requested());
  // A released link forwards nothing.
  StopSignal again, target;
  { auto gone = again.forward_stop_to(target); }
  again.request_stop();
  EXPECT_FALSE(target.stop_requested());
}

TEST(StopSignal, LinkCallsBackOnAStopWhileItLives) {
  StopSignal shared;
  int calls = 0, released = 0;
  auto link = shared.call_on_stop([&] { ++calls; });
  { auto gone = shared.call_on_stop([&] { ++released; }); }
  StopSignal target;
  auto forward = shared.forward_stop_to(target);  // the two kinds live side by side
  shared.request_stop();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(released, 0);
  EXPECT_TRUE(target.stop_requested());
  // On a signal that is stopped already the call comes at once.
  auto late = shared.call_on_stop([&] { ++calls; });
  EXPECT_EQ(calls, 2);
}

TEST(StopSignal, ZeroOrNegativeWaitAndReset) {
  StopSignal stop;
  EXPECT_FALSE(stop.wait_for_ms(0));
  EXPECT_FALSE(stop.wait_for_ms(-5));
  stop.request_stop();
  stop.reset();
  EXPECT_FALSE(stop.stop_requested());
  EXPECT_FALSE(stop.wait_for_ms(0));
}

TEST(RealSleeper, StopEndsTheSleep) {
  StopSignal stop;
  const bool completed =
      run_until_done([&] { return real_sleeper().sleep_ms(kHourMs, &stop); }, [&] { stop.request_stop(); });
  EXPECT_FALSE(completed);
  EXPECT_FALSE(real_sleeper().sleep_ms(kHourMs, &stop));
}

TEST(RealSleeper, ShortSleepCompletes) {
  StopSignal stop;
  EXPECT_TRUE(real_sleeper().sleep_ms(1, &stop));
  EXPECT_TRUE(real_sleeper().sleep_ms(1, nullptr));
  EXPECT_TRUE(real_sleeper().sleep_ms(0, nullptr));
}

TEST(FakeSleeper, AdvancesTheFakeClockAndRecordsCalls) {
  FakeClock clock(1'000'000, 500);
  FakeSleeper sleeper(&clock);
  EXPECT_TRUE(sleeper.sleep_ms(600'000, nullptr));
  EXPECT_TRUE(sleeper.sleep_ms(250, nullptr));
  EXPECT_EQ(clock.now_ms(), 1'600'250);
  EXPECT_EQ(clock.monotonic_ms(), 600'750);
  EXPECT_EQ(clock.boot_ms(), 600'750);
  EXPECT_EQ(sleeper.calls(), (std::vector<std::int64_t>{600'000, 250}));
}

TEST(FakeSleeper, StoppedSleepDoesNotAdvance) {
  FakeClock clock(1'000'000, 500);
  FakeSleeper sleeper(&clock);
  StopSignal stop;
  EXPECT_TRUE(sleeper.sleep_ms(10, &stop));
  stop.request_stop();
  EXPECT_FALSE(sleeper.sleep_ms(kHourMs, &stop));
  EXPECT_EQ(clock.now_ms(), 1'000'010);
  EXPECT_EQ(sleeper.calls(), (std::vector<std::int64_t>{10, kHourMs}));
}

TEST(FakeSleeper, WorksWithoutAClock) {
  FakeSleeper sleeper;
  EXPECT_TRUE(sleeper.sleep_ms(5, nullptr));
  EXPECT_EQ(sleeper.calls(), (std::vector<std::int64_t>{5}));
}

TEST(FakeClock, SuspendMovesWallAndBootButNotMonotonic) {
  FakeClock clock(10'000, 100);
  clock.suspend_ms(5'000);
  EXPECT_EQ(clock.now_ms(), 15'000);
  EXPECT_EQ(clock.boot_ms(), 5'100);
  EXPECT_EQ(clock.monotonic_ms(), 100);
  clock.set_now_ms(7);
  EXPECT_EQ(clock.now_ms(), 7);
  EXPECT_EQ(clock.monotonic_ms(), 100);
}

TEST(SystemClock, ReadingsAreConsistent) {
  Clock& c = system_clock();
  const std::int64_t m1 = c.monotonic_ms();
  const std::int64_t b1 = c.boot_ms();
  const std::int64_t m2 = c.monotonic_ms();
  EXPECT_LE(m1, m2);
  EXPECT_GE(b1, m1);                          // boot time also counts suspended time
  EXPECT_GT(c.now_ms(), 1'577'836'800'000);   // after 2020-01-01
}

}  // namespace
}  // namespace base
