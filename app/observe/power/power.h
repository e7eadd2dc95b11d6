// The process-wide power phase (awake, sleep announced, quitting), the flag that a token
// refresh is in flight and the bounded wait until that refresh has ended, so that a sleep
// and the agent's exit can let a refresh in progress finish first.
//
// The token rotation reads the phase before it starts a refresh (`current_phase`), marks
// the refresh in flight and calls `refresh_finished` when it has ended (token_port.h adapts
// this to the rotation's port); the exit handling sets `quitting` and drains for 30 s; the
// `power-broadcast` thread (broadcast.h) moves the phase on the machine's sleep and wake
// and drains for 1.5 s before a suspend. `quitting` is final: a wake that still arrives
// during the exit leaves it, so no refresh can start while the agent quits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace power {

inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib::power";

// The numbers are those of the agent's service interface and the token rotation's port
// (2, a dark wake, does not occur on this platform).
enum class Phase : int { awake = 0, sleep_announced = 1, quitting = 3 };

// "awake", "sleep-announced", "quitting".
std::string_view phase_name(Phase phase);
// "power: phase {old} -> {new}".
std::string fmt_phase_change(Phase old_phase, Phase new_phase);
// The phase of a service code; none for codes that name no phase here.
std::optional<Phase> phase_from_code(int code);

inline constexpr std::chrono::nanoseconds kSuspendDrain = std::chrono::milliseconds(1500);
inline constexpr std::chrono::nanoseconds kExitDrain = std::chrono::seconds(30);

class PowerState {
 public:
  // `clock` (the system clock when null) gives the drain's monotonic deadline.
  explicit PowerState(const base::Clock* clock = nullptr);

  // Sets the phase and logs a change at Info; a move from another phase to awake sets
  // `resumed`. Nothing leaves quitting.
  void set_phase(Phase requested);
  Phase phase() const { return phase_.load(); }
  // Reads and clears `resumed` (the update check's poll).
  bool take_resumed() { return resumed_.exchange(false); }
  bool resumed() const { return resumed_.load(); }

  // The token rotation, just before it starts a refresh.
  void mark_refresh_in_flight();
  // Clears the flag and wakes every drain waiter.
  void refresh_finished();
  bool refresh_in_flight();
  // True when no refresh is (any longer) in flight; false when `timeout` passed first.
  bool wait_for_refresh_drain(std::chrono::nanoseconds timeout);

 private:
  const base::Clock* clock_;
  std::mutex phase_mu_;
  std::atomic<Phase> phase_{Phase::awake};
  std::atomic<bool> resumed_{false};
  std::mutex drain_mu_;
  std::condition_variable drained_;
  bool in_flight_ = false;
};

// The process's state (created on first use, never destroyed) and its operations.
PowerState& process();
void set_phase(Phase phase);
bool wait_for_refresh_drain(std::chrono::nanoseconds timeout);
void refresh_finished();

}  // namespace power
