// Sleep and wake of the machine as power broadcasts: logind's PrepareForSleep(true) is
// kSuspend and PrepareForSleep(false) kResumeAutomatic. While it waits for a suspend the
// source holds a logind "delay" sleep inhibitor, so that the agent can finish what it must
// before the machine sleeps; `suspend_handled` lets the suspend go on and takes a new
// inhibitor for the next one. The system bus address follows DBUS_SYSTEM_BUS_ADDRESS.
// Implementation in platform/desktop/, the fake in platform/fake_desktop_sources.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/error.h"
#include "platform/wake_fd.h"

namespace platform::desktop {

inline constexpr std::uint32_t kSuspend = 4;            // PBT_APMSUSPEND
inline constexpr std::uint32_t kResumeSuspend = 7;      // PBT_APMRESUMESUSPEND
inline constexpr std::uint32_t kResumeAutomatic = 18;   // PBT_APMRESUMEAUTOMATIC

class PowerEvents {
 public:
  virtual ~PowerEvents() = default;
  // The next broadcast; none when `stop` was signalled; an error when the source ended
  // (the bus connection is gone).
  virtual Result<std::optional<std::uint32_t>> next(const WakeFd& stop) = 0;
  // The agent is ready for the announced suspend.
  virtual void suspend_handled() = 0;
};

// An error when the system bus cannot be reached or logind's signal cannot be subscribed.
Result<std::unique_ptr<PowerEvents>> open_power_events();

}  // namespace platform::desktop
