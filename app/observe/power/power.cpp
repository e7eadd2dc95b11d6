#include "app/observe/power/power.h"

#include "core/logging/logging.h"

namespace power {

std::string_view phase_name(Phase phase) {
  switch (phase) {
    case Phase::awake:
      return "awake";
    case Phase::sleep_announced:
      return "sleep-announced";
    case Phase::quitting:
      return "quitting";
  }
  return "awake";
}

std::string fmt_phase_change(Phase old_phase, Phase new_phase) {
  return "power: phase " + std::string(phase_name(old_phase)) + " -> " + std::string(phase_name(new_phase));
}

std::optional<Phase> phase_from_code(int code) {
  switch (code) {
    case 0:
      return Phase::awake;
    case 1:
      return Phase::sleep_announced;
    case 3:
      return Phase::quitting;
    default:
      return std::nullopt;
  }
}

PowerState::PowerState(const base::Clock* clock) : clock_(clock ? clock : &base::system_clock()) {}

void PowerState::set_phase(Phase requested) {
  Phase old_phase;
  {
    std::lock_guard lock(phase_mu_);
    old_phase = phase_.load();
    if (old_phase == Phase::quitting) return;
    phase_.store(requested);
  }
  if (old_phase == requested) return;
  logging::info(kLogTarget, fmt_phase_change(old_phase, requested));
  if (requested == Phase::awake) resumed_.store(true);
}

void PowerState::mark_refresh_in_flight() {
  std::lock_guard lock(drain_mu_);
  in_flight_ = true;
}

void PowerState::refresh_finished() {
  {
    std::lock_guard lock(drain_mu_);
    in_flight_ = false;
  }
  drained_.notify_all();
}

bool PowerState::refresh_in_flight() {
  std::lock_guard lock(drain_mu_);
  return in_flight_;
}

bool PowerState::wait_for_refresh_drain(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(drain_mu_);
  const std::int64_t timeout_ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  const std::int64_t deadline = clock_->monotonic_ms() + timeout_ms;
  for (;;) {
    if (!in_flight_) return true;
    const std::int64_t left = deadline - clock_->monotonic_ms();
    if (left <= 0) return false;
    if (drained_.wait_for(lock, std::chrono::milliseconds(left)) == std::cv_status::timeout && in_flight_ &&
        clock_->monotonic_ms() >= deadline)
      return false;
  }
}

PowerState& process() {
  static PowerState* state = new PowerState();
  return *state;
}

void set_phase(Phase phase) { process().set_phase(phase); }
bool wait_for_refresh_drain(std::chrono::nanoseconds timeout) { return process().wait_for_refresh_drain(timeout); }
void refresh_finished() { process().refresh_finished(); }

}  // namespace power
