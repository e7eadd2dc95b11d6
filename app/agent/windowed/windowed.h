// The windowed shell of a desktop session: GTK windows whose pages come from the embedded
// front end (the asset server, with the application context's content security policy),
// http(s) links in the system browser, and GLib's, GTK's and WebKit's own messages in the
// program's log.
//
// A module of its own, linked only into the program itself: the web engine's libraries
// start threads of their own when they are loaded, which the other programs of the build
// (the harnesses) must not carry.
#pragma once

#include <memory>

#include "base/result.h"
#include "platform/shell.h"

namespace windowed {

// The shell of this process: the windowed one when there is a display and no
// TARVIK_HEADLESS=1 (null otherwise); fails when the display cannot be opened.
base::Result<std::unique_ptr<platform::shell::Shell>> make_shell();

}  // namespace windowed
