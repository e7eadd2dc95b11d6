#include "app/observe/power/broadcast.h"

#include <pthread.h>

#include <exception>
#include <mutex>
#include <thread>

#include "core/logging/logging.h"

namespace power::broadcast {

void handle(PowerState& state, platform::desktop::PowerEvents& events, std::uint32_t code) {
  using namespace platform::desktop;
  if (code == kSuspend) {
    state.set_phase(Phase::sleep_announced);
    if (!state.wait_for_refresh_drain(kSuspendDrain))
      logging::warn(kLogTarget, "power: sleep drain timed out with a refresh still in flight");
    events.suspend_handled();
  } else if (code == kResumeSuspend || code == kResumeAutomatic) {
    state.set_phase(Phase::awake);
  }
}

void window_thread(PowerState& state, const OpenEvents& open, const platform::WakeFd& stop) {
  auto events = open();
  if (!events) {
    // A headless start without a system bus is ordinary here, not a fault.
    logging::info(kLogTarget, "power: logind's sleep and wake signals cannot be followed (no system bus or no logind); the phase stays awake");
    return;
  }
  logging::info(kLogTarget, "power: observing sleep/wake (logind PrepareForSleep)");
  for (;;) {
    auto next = (*events)->next(stop);
    if (!next) break;
    if (!*next) return;  // stopped
    handle(state, **events, **next);
  }
  logging::warn(kLogTarget, "power: the connection to logind is gone; sleep/wake are no longer observed");
}

void start_observer() {
  static std::once_flag once;
  std::call_once(once, [] {
    static auto* stop = new platform::Result<platform::WakeFd>(platform::WakeFd::create());
    if (!*stop) {
      logging::warn(kLogTarget, "power: the power-broadcast thread could not be started (" + stop->error().message +
                                    "); the phase stays awake");
      return;
    }
    try {
      std::thread t([] {
        pthread_setname_np(pthread_self(), kThreadName);
        try {
          window_thread(process(), [] { return platform::desktop::open_power_events(); }, **stop);
        } catch (const std::exception& e) {
          logging::warn(kLogTarget, std::string("power: the power-broadcast thread failed: ") + e.what());
        }
      });
      t.detach();
    } catch (const std::exception& e) {
      logging::warn(kLogTarget,
                    std::string("power: the power-broadcast thread could not be started (") + e.what() +
                        "); the phase stays awake");
    }
  });
}

}  // namespace power::broadcast
