// The windows of the user's desktop as the app detection observer and the OS activity
// watcher see them: the process in front, the processes that own a visible top-level window
// without owner, and a descriptor that becomes readable when either may have changed. The
// agent's own process is left out of both, so changes between its own windows wake nobody.
//
// X11 (platform/desktop/): `_NET_ACTIVE_WINDOW` and `_NET_CLIENT_LIST` of the root window
// (without a window manager, as under Xvfb, the root's viewable children), `_NET_WM_PID`
// for a window's process and `WM_TRANSIENT_FOR` for an owned window; PropertyNotify and
// SubstructureNotify on the root are the wake-ups. In a Wayland session no protocol gives
// an ordinary client the active window or the window list: there is no window system
// there, and none without a display. The fake is in platform/fake_desktop_sources.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include "platform/error.h"

namespace platform::desktop {

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // The process of the active window; none without one, without its pid, or when it is
  // the agent's own.
  virtual std::optional<std::uint32_t> foreground_pid() = 0;
  // The processes owning a visible top-level window without owner, the agent left out.
  virtual std::set<std::uint32_t> window_pids() = 0;
  // Readable while notifications are pending; -1 when the system has none.
  virtual int change_fd() = 0;
  // Takes the pending notifications; true when the foreground or the window list changed
  // in a way that concerns another process than the agent.
  virtual bool take_changes() = 0;
};

// The X11 window system of $DISPLAY; an error naming the reason in a Wayland session,
// without a display, or when the display cannot be opened.
Result<std::unique_ptr<WindowSystem>> open_window_system(std::uint32_t own_pid);

}  // namespace platform::desktop
