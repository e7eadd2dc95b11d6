// Clocks and sleepers that tests can replace. Every timer, clock reading and sleep of the
// system goes through these, so that a rule of 600 s is tested in milliseconds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace base {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall clock: milliseconds since the Unix epoch.
  virtual std::int64_t now_ms() const = 0;
  // Monotonic clock that stops while the machine sleeps (CLOCK_MONOTONIC), milliseconds.
  virtual std::int64_t monotonic_ms() const = 0;
  // Monotonic clock that counts suspended time (CLOCK_BOOTTIME), milliseconds.
  virtual std::int64_t boot_ms() const = 0;
};

// The process's real clocks.
Clock& system_clock();

// A stop flag with a condition variable: request_stop() ends every wait early.
class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  ~StopSignal();

  void request_stop();
  bool stop_requested() const { return stopped_.load(std::memory_order_acquire); }
  // Waits up to `ms`; true when stopped (before or during the wait). A wake (notify) that
  // came while nobody waited ends the next wait at once.
  bool wait_for_ms(std::int64_t ms);
  // Wakes the current wait, or the next one, without stopping (used to run a loop early).
  void notify();
  // Clears the stop flag so the signal can be used again.
  void reset();

  // While a link lives, stopping this signal also stops `target` (at once when this one
  // is stopped already). A loop that waits on its own signal, so that it can be woken
  // alone, links the shared stop signal to it.
  class Link {
   public:
    Link() = default;
    Link(Link&& o) noexcept : from_(o.from_), id_(o.id_) { o.from_ = nullptr; }
    Link& operator=(Link&& o) noexcept;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link() { release(); }
    void release();

   private:
    friend class StopSignal;
    Link(StopSignal* from, std::uint64_t id) : from_(from), id_(id) {}
    StopSignal* from_ = nullptr;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Link forward_stop_to(StopSignal& target);
  // While the link lives, stopping this signal calls `call` (at once when this one is
  // stopped already), on the stopping thread. A loop that waits in poll() on a descriptor
  // of its own signals that descriptor here.
  [[nodiscard]] Link call_on_stop(std::function<void()> call);

 private:
  std::atomic<bool> stopped_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t generation_ = 0;
  bool wake_pending_ = false;
  struct Forward {
    std::uint64_t id;
    StopSignal* to;              // or null: `call` instead
    std::function<void()> call;
  };
  std::uint64_t next_forward_ = 1;
  std::vector<Forward> forwards_;
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Sleeps up to `ms`; returns false when `stop` (may be null) ended the sleep early.
  virtual bool sleep_ms(std::int64_t ms, StopSignal* stop) = 0;
};

Sleeper& real_sleeper();

// A clock for tests: time moves only when told.
class FakeClock : public Clock {
 public:
  explicit FakeClock(std::int64_t now_ms = 1'700'000'000'000, std::int64_t mono_ms = 1'000'000)
      : now_(now_ms), mono_(mono_ms), boot_(mono_ms) {}
  std::int64_t now_ms() const override { return now_.load(); }
  std::int64_t monotonic_ms() const override { return mono_.load(); }
  std::int64_t boot_ms() const override { return boot_.load(); }
  // Advances all three clocks.
  void advance_ms(std::int64_t ms) {
    now_ += ms;
    mono_ += ms;
    boot_ += ms;
  }
  void set_now_ms(std::int64_t ms) { now_ = ms; }
  // A suspend: wall and boot clocks move, the monotonic clock does not.
  void suspend_ms(std::int64_t ms) {
    now_ += ms;
    boot_ += ms;
  }

 private:
  std::atomic<std::int64_t> now_, mono_, boot_;
};

// A sleeper for tests: records each request and advances a FakeClock instead of waiting.
class FakeSleeper : public Sleeper {
 public:
  explicit FakeSleeper(FakeClock* clock = nullptr) : clock_(clock) {}
  bool sleep_ms(std::int64_t ms, StopSignal* stop) override;
  std::vector<std::int64_t> calls() const;

 private:
  FakeClock* clock_;
  mutable std::mutex mu_;
  std::vector<std::int64_t> calls_;
};

}  // namespace base
