// Whether the user's screen is locked and whether the agent's session is the one in front
// of the console, from logind over the system bus (whose address follows
// DBUS_SYSTEM_BUS_ADDRESS): locked is the `LockedHint` of the agent's session; attended
// means the agent's session is seat0's active one. What cannot be known counts as
// attended and not locked. Implementation in platform/desktop/, the fake in
// platform/fake_desktop_sources.h.
#pragma once

#include <memory>

namespace platform::desktop {

class SessionState {
 public:
  virtual ~SessionState() = default;
  virtual bool screen_locked() = 0;
  virtual bool attended() = 0;
};

// Never fails: without logind both answers are the unknown ones.
std::unique_ptr<SessionState> open_session_state();

}  // namespace platform::desktop
