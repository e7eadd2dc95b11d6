// The headless shell that the block dialog of this test program goes to: the process keeps
// the first shell it is given, so every test shares this one and looks at what it added.
#pragma once

#include "app/observe/hooks_ffi/enforcement.h"
#include "platform/shell.h"

namespace hooks_ffi::testing {

inline platform::shell::HeadlessShell& dialog_shell() {
  static platform::shell::HeadlessShell* shell = [] {
    auto* s = new platform::shell::HeadlessShell();  // never destroyed: the slot keeps it
    set_block_dialog_shell(s);
    return s;
  }();
  return *shell;
}

}  // namespace hooks_ffi::testing
