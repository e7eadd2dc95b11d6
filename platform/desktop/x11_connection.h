// One xcb connection to $DISPLAY with its root window and the property reads the X11
// sources share (x11.cpp).
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/error.h"
#include "platform/idle_source.h"

namespace platform::desktop::x11 {

// XDG_SESSION_TYPE is "wayland" or WAYLAND_DISPLAY is set.
bool wayland_session();

class Connection {
 public:
  static Result<Connection> open();
  xcb_connection_t* get() const { return conn_.get(); }
  xcb_window_t root() const { return root_; }
  bool broken() const;
  // XCB_ATOM_NONE when the name cannot be interned.
  xcb_atom_t atom(const char* name);
  // The 32-bit values of a property of `type`; none when it is absent or of another type.
  std::optional<std::vector<std::uint32_t>> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);

 private:
  struct Close {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
  };
  std::unique_ptr<xcb_connection_t, Close> conn_;
  xcb_window_t root_ = 0;
};

// The MIT-SCREEN-SAVER idle source; an error without a display or the extension.
Result<std::unique_ptr<IdleSource>> open_idle_source();

}  // namespace platform::desktop::x11
