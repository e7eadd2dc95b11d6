// The `power-broadcast` thread: it follows the machine's sleep and wake through
// platform::desktop::PowerEvents and moves the power phase (power.h). A suspend announces
// sleep and waits up to 1.5 s for a token refresh in flight before it lets the machine go
// on; a resume returns to awake.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "app/observe/power/power.h"
#include "platform/power_events.h"
#include "platform/wake_fd.h"

namespace power::broadcast {

inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib::platform::linux::power";
inline constexpr const char* kThreadName = "power-broadcast";

using OpenEvents = std::function<platform::Result<std::unique_ptr<platform::desktop::PowerEvents>>()>;

// One broadcast: a suspend sets sleep-announced and drains for 1.5 s (Warn when a refresh
// is still in flight) and then lets the suspend go on; either resume sets awake; any other
// code changes nothing.
void handle(PowerState& state, platform::desktop::PowerEvents& events, std::uint32_t code);

// The thread body: opens the source (Warn and end when it cannot), then handles broadcasts
// until `stop` is signalled or the source ends (Warn).
void window_thread(PowerState& state, const OpenEvents& open, const platform::WakeFd& stop);

// Starts the thread over logind once per process; later calls do nothing. Warn when the
// thread cannot be created; the phase then changes only at exit.
void start_observer();

}  // namespace power::broadcast
