// The token lifecycle's neighbours and the policy owners as the agent's real modules: the
// session store, the device key, the device state and legacy policy state, the event
// pipeline's context setters and queue, the legacy ingest buffer and the credential store.
//
// Two neighbours are given by the caller: the power phase with its refresh-in-flight flag
// (the program passes the power service's port, power::TokenPowerPort; without one a
// process-local `PowerStandIn` serves) and the server settings store (a callback; nothing
// by default).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/account/policy/policy.h"
#include "app/agent/services/services.h"
#include "app/account/token/lifecycle.h"

namespace token {

// The power phase and the refresh-in-flight flag, as the token lifecycle uses them.
class PowerPort {
 public:
  virtual ~PowerPort() = default;
  // 0 awake, 1 sleep-announced, 2 dark-wake, 3 quitting
  virtual int current_phase() = 0;
  virtual void mark_refresh_in_flight() = 0;
  // Clears the flag and wakes every waiter.
  virtual void refresh_finished() = 0;
};

// A process-local power state for a lifecycle made without the power service (the
// development tools and tests): the phase as last set and the refresh-in-flight flag
// under one mutex.
class PowerStandIn final : public PowerPort {
 public:
  int current_phase() override;
  void mark_refresh_in_flight() override;
  void refresh_finished() override;
  void set_phase(int phase);
  // True when no refresh is in flight, waiting up to `timeout` for the flag to clear.
  bool wait_refresh_idle(std::chrono::milliseconds timeout);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int phase_ = 0;
  bool in_flight_ = false;
};

// settings::store_server_settings
using ServerSettingsStore = std::function<void(const std::optional<base::Json>& settings)>;

// The policy owners of the process.
std::shared_ptr<PolicySinks> make_process_policy_sinks(ServerSettingsStore store_server_settings = {});

// The lifecycle's neighbours of the process.
std::shared_ptr<LifecycleServices> make_process_lifecycle_services(std::shared_ptr<PowerPort> power,
                                                                   std::shared_ptr<PolicySinks> sinks);

// The start-up service over the process's modules. `power` may be null (a new stand-in).
std::shared_ptr<services::Token> make_token_service(std::shared_ptr<PowerPort> power = nullptr,
                                                    ServerSettingsStore store_server_settings = {});

}  // namespace token
