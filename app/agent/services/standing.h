// The device's standing (the stored session, enrollment, the policy) changes rarely, and
// the loops that start or stop their listeners by it (the hook bridge, the OTLP receiver)
// should not wait out their period to notice: they sleep through a `standing::Waiter`, and
// whoever changes the standing (the session's load, a completed enrollment, the policy
// fan-out, sign-out) calls `standing::changed()`, which ends each waiter's current sleep,
// or its next one when it is busy with a pass.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/clock.h"

namespace services::standing {

class Waiter;

namespace detail {
struct Registry {
  std::mutex mu;
  std::vector<Waiter*> waiters;
};
inline Registry& registry() {
  static Registry r;
  return r;
}
}  // namespace detail

// One loop's sleep between passes; ends at the period, at a stop of `stop`, or at the next
// standing change.
class Waiter {
 public:
  explicit Waiter(base::StopSignal& stop) : link_(stop.forward_stop_to(own_)) {
    auto& r = detail::registry();
    std::lock_guard lock(r.mu);
    r.waiters.push_back(this);
  }
  ~Waiter() {
    auto& r = detail::registry();
    std::lock_guard lock(r.mu);
    std::erase(r.waiters, this);
  }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Sleeps up to `ms` through `sleeper`; false when the loop is to stop.
  bool sleep_ms(base::Sleeper& sleeper, std::int64_t ms) { return sleeper.sleep_ms(ms, &own_); }
  void wake() { own_.notify(); }
  bool stop_requested() const { return own_.stop_requested(); }

 private:
  base::StopSignal own_;
  base::StopSignal::Link link_;
};

// Wakes every waiter: the standing may have changed.
inline void changed() {
  auto& r = detail::registry();
  std::lock_guard lock(r.mu);
  for (Waiter* w : r.waiters) w->wake();
}

}  // namespace services::standing
