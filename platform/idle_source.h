// The time of the user's last input, as a tick count of milliseconds beside the current
// tick (both 32-bit and wrapping, so the idle time is their unsigned difference).
//
// X11: the MIT-SCREEN-SAVER extension (milliseconds since input). Wayland: GNOME's
// org.gnome.Mutter.IdleMonitor GetIdletime on the session bus where present, else logind's
// IdleSinceHint of the agent's session on the system bus. Implementations in
// platform/desktop/, the fake in platform/fake_desktop_sources.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/error.h"

namespace platform::desktop {

struct InputTicks {
  std::uint32_t last_input = 0;
  std::uint32_t now = 0;
};

// Milliseconds since the last input, across a wrap of the tick count.
constexpr std::uint32_t idle_ms(InputTicks t) { return t.now - t.last_input; }

class IdleSource {
 public:
  virtual ~IdleSource() = default;
  // None when the time of the last input cannot be read now.
  virtual std::optional<InputTicks> read() = 0;
};

// The first source that answers: X11 where a display is open, else Mutter's idle monitor,
// else logind; an error when none does.
Result<std::unique_ptr<IdleSource>> open_idle_source();

}  // namespace platform::desktop
