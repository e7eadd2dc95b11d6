// A sleeper for tests of the agent's loops: each sleep is recorded and then blocks until
// the test lets that many sleeps pass (release) or the stop signal is raised; a released
// sleep advances the fake clock by its duration.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/clock.h"

namespace testing_support {

class GatedSleeper final : public base::Sleeper {
 public:
  explicit GatedSleeper(base::FakeClock* clock = nullptr) : clock_(clock) {}

  bool sleep_ms(std::int64_t ms, base::StopSignal* stop) override {
    std::unique_lock lock(mu_);
    calls_.push_back(ms);
    cv_.notify_all();
    for (;;) {
      if (stop && stop->stop_requested()) return false;
      if (open_ || permits_ > 0) break;
      cv_.wait_for(lock, std::chrono::milliseconds(2));
    }
    if (!open_) --permits_;
    if (clock_ && ms > 0) clock_->advance_ms(ms);
    return !(stop && stop->stop_requested());
  }

  // Lets `n` more sleeps pass.
  void release(int n = 1) {
    std::lock_guard lock(mu_);
    permits_ += n;
    cv_.notify_all();
  }
  // Lets every sleep pass from now on.
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits (at most `timeout_ms` of real time) until at least `n` sleeps were asked for.
  bool wait_for_calls(std::size_t n, std::int64_t timeout_ms = 10'000) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return calls_.size() >= n; });
  }
  std::vector<std::int64_t> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  base::FakeClock* clock_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::int64_t> calls_;
  int permits_ = 0;
  bool open_ = false;
};

}  // namespace testing_support
