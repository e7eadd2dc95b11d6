// A sequence number that grows with every change of the clipboard's owner; the clipboard's
// contents are never read. X11: XFixes selection-owner notifications on CLIPBOARD,
// counted from 1. Implementation in platform/desktop/, the fake in
// platform/fake_desktop_sources.h.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/error.h"

namespace platform::desktop {

class ClipboardSource {
 public:
  virtual ~ClipboardSource() = default;
  // The current number, 1 or more; 0 when the clipboard cannot be observed.
  virtual std::uint32_t sequence() = 0;
};

// An error without a display or without XFixes.
Result<std::unique_ptr<ClipboardSource>> open_clipboard_source();

}  // namespace platform::desktop
