// Fakes of the desktop sources for tests of the sensors: the window system, the idle
// source, the session state, the clipboard and the power broadcasts, each set by the test.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>

#include "platform/clipboard_source.h"
#include "platform/idle_source.h"
#include "platform/power_events.h"
#include "platform/session_state.h"
#include "platform/unique_fd.h"
#include "platform/window_system.h"

namespace platform::desktop::testing {

// A counter descriptor: readable after notify() until take() empties it.
class EventCounter {
 public:
  EventCounter() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  int fd() const { return fd_.get(); }
  void notify() const {
    const std::uint64_t one = 1;
    (void)!::write(fd_.get(), &one, sizeof one);
  }
  bool take() const {
    std::uint64_t n = 0;
    return ::read(fd_.get(), &n, sizeof n) == static_cast<ssize_t>(sizeof n) && n > 0;
  }

 private:
  UniqueFd fd_;
};

class FakeWindowSystem final : public WindowSystem {
 public:
  void set_foreground(std::optional<std::uint32_t> pid) {
    std::lock_guard lock(mu_);
    foreground_ = pid;
  }
  void set_windows(std::set<std::uint32_t> pids) {
    std::lock_guard lock(mu_);
    windows_ = std::move(pids);
  }
  // A notification that take_changes() reports as `relevant`.
  void notify(bool relevant = true) {
    relevant_ = relevant;
    counter_.notify();
  }
  std::optional<std::uint32_t> foreground_pid() override {
    std::lock_guard lock(mu_);
    return foreground_;
  }
  std::set<std::uint32_t> window_pids() override {
    std::lock_guard lock(mu_);
    return windows_;
  }
  int change_fd() override { return counter_.fd(); }
  bool take_changes() override { return counter_.take() && relevant_.load(); }

 private:
  std::mutex mu_;
  std::optional<std::uint32_t> foreground_;
  std::set<std::uint32_t> windows_;
  EventCounter counter_;
  std::atomic<bool> relevant_{true};
};

class FakeIdleSource final : public IdleSource {
 public:
  void set(std::optional<InputTicks> ticks) {
    std::lock_guard lock(mu_);
    ticks_ = ticks;
  }
  std::optional<InputTicks> read() override {
    std::lock_guard lock(mu_);
    return ticks_;
  }

 private:
  std::mutex mu_;
  std::optional<InputTicks> ticks_;
};

class FakeSessionState final : public SessionState {
 public:
  std::atomic<bool> locked{false};
  std::atomic<bool> in_front{true};
  bool screen_locked() override { return locked; }
  bool attended() override { return in_front; }
};

class FakeClipboardSource final : public ClipboardSource {
 public:
  std::atomic<std::uint32_t> value{0};
  std::uint32_t sequence() override { return value; }
};

class FakePowerEvents final : public PowerEvents {
 public:
  void push(std::uint32_t code) {
    {
      std::lock_guard lock(mu_);
      codes_.push_back(code);
    }
    counter_.notify();
  }
  // The next next() fails as a lost bus would.
  void end() {
    ended_ = true;
    counter_.notify();
  }
  int suspends_handled() const { return handled_; }

  Result<std::optional<std::uint32_t>> next(const WakeFd& stop) override {
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (!codes_.empty()) {
          const std::uint32_t code = codes_.front();
          codes_.pop_front();
          return code;
        }
      }
      if (ended_) return platform::fail(ErrorKind::other, "the bus connection is gone");
      auto r = poll_or_wake(counter_.fd(), POLLIN, stop, -1);
      if (!r) return std::unexpected(r.error());
      if (stop.signalled()) return std::optional<std::uint32_t>{};
      counter_.take();
    }
  }
  void suspend_handled() override { ++handled_; }

 private:
  std::mutex mu_;
  std::deque<std::uint32_t> codes_;
  EventCounter counter_;
  std::atomic<bool> ended_{false};
  std::atomic<int> handled_{0};
};

}  // namespace platform::desktop::testing
