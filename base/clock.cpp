#include "base/clock.h"

#include <chrono>
#include <ctime>

namespace base {
namespace {

std::int64_t read_ms(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

class SystemClock final : public Clock {
 public:
  std::int64_t now_ms() const override { return read_ms(CLOCK_REALTIME); }
  std::int64_t monotonic_ms() const override { return read_ms(CLOCK_MONOTONIC); }
  std::int64_t boot_ms() const override { return read_ms(CLOCK_BOOTTIME); }
};

class RealSleeper final : public Sleeper {
 public:
  bool sleep_ms(std::int64_t ms, StopSignal* stop) override {
    if (stop) return !stop->wait_for_ms(ms);
    if (ms > 0) {
      timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1'000'000)};
      while (nanosleep(&ts, &ts) != 0) {
      }
    }
    return true;
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

Sleeper& real_sleeper() {
  static RealSleeper sleeper;
  return sleeper;
}

StopSignal::~StopSignal() = default;

void StopSignal::request_stop() {
  std::vector<Forward> forwards;
  {
    std::lock_guard lock(mu_);
    stopped_.store(true, std::memory_order_release);
    ++generation_;
    forwards = forwards_;
  }
  cv_.notify_all();
  for (const Forward& f : forwards) {
    if (f.to)
      f.to->request_stop();
    else if (f.call)
      f.call();
  }
}

void StopSignal::notify() {
  {
    std::lock_guard lock(mu_);
    ++generation_;
    wake_pending_ = true;
  }
  cv_.notify_all();
}

void StopSignal::reset() {
  std::lock_guard lock(mu_);
  stopped_.store(false, std::memory_order_release);
}

bool StopSignal::wait_for_ms(std::int64_t ms) {
  std::unique_lock lock(mu_);
  if (stopped_.load()) return true;
  if (wake_pending_) {
    wake_pending_ = false;
    return false;
  }
  if (ms <= 0) return false;
  const auto gen = generation_;
  const auto woken = [&] { return stopped_.load() || generation_ != gen; };
  // Waits in steps of at most a day: the condition variable adds the timeout to the
  // steady clock in nanoseconds, which overflows for very long timeouts.
  constexpr std::int64_t kMaxStepMs = 24 * 3'600'000;
  while (ms > 0) {
    const std::int64_t step = ms < kMaxStepMs ? ms : kMaxStepMs;
    if (cv_.wait_for(lock, std::chrono::milliseconds(step), woken)) break;
    ms -= step;
  }
  wake_pending_ = false;
  return stopped_.load();
}

StopSignal::Link StopSignal::forward_stop_to(StopSignal& target) {
  bool stopped;
  std::uint64_t id;
  {
    std::lock_guard lock(mu_);
    id = next_forward_++;
    forwards_.push_back({id, &target, {}});
    stopped = stopped_.load();
  }
  if (stopped) target.request_stop();
  return Link(this, id);
}

StopSignal::Link StopSignal::call_on_stop(std::function<void()> call) {
  bool stopped;
  std::uint64_t id;
  {
    std::lock_guard lock(mu_);
    id = next_forward_++;
    forwards_.push_back({id, nullptr, call});
    stopped = stopped_.load();
  }
  if (stopped && call) call();
  return Link(this, id);
}

StopSignal::Link& StopSignal::Link::operator=(Link&& o) noexcept {
  if (this != &o) {
    release();
    from_ = o.from_;
    id_ = o.id_;
    o.from_ = nullptr;
  }
  return *this;
}

void StopSignal::Link::release() {
  if (!from_) return;
  std::lock_guard lock(from_->mu_);
  auto& v = from_->forwards_;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it->id == id_) {
      v.erase(it);
      break;
    }
  }
  from_ = nullptr;
}

bool FakeSleeper::sleep_ms(std::int64_t ms, StopSignal* stop) {
  {
    std::lock_guard lock(mu_);
    calls_.push_back(ms);
  }
  if (stop && stop->stop_requested()) return false;
  if (clock_ && ms > 0) clock_->advance_ms(ms);
  return !(stop && stop->stop_requested());
}

std::vector<std::int64_t> FakeSleeper::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace base
