// The power state as the token rotation's port: the rotation reads the phase, marks a
// refresh in flight and reports its end through this.
#pragma once

#include "app/account/token/wiring/wiring.h"
#include "app/observe/power/power.h"

namespace power {

class TokenPowerPort final : public token::PowerPort {
 public:
  explicit TokenPowerPort(PowerState& state = process()) : state_(state) {}
  int current_phase() override { return static_cast<int>(state_.phase()); }
  void mark_refresh_in_flight() override { state_.mark_refresh_in_flight(); }
  void refresh_finished() override { state_.refresh_finished(); }

 private:
  PowerState& state_;
};

}  // namespace power
