// The windowed shell as the program gets it: from the module beside the program
// (app/agent/windowed/windowed.h), loaded only when the session is a desktop one, so that a
// headless start never loads GTK or WebKitGTK.
#pragma once

#include <filesystem>
#include <memory>

#include "base/result.h"
#include "platform/shell.h"

namespace desktop {

// The windowed shell of a desktop session, or null when the session has no display (or
// TARVIK_HEADLESS=1); fails when the module beside the program cannot be loaded, lacks its
// entry point, or its shell cannot open the display.
base::Result<std::unique_ptr<platform::shell::Shell>> windowed_shell_from_module();

// The shell of the module at `module` (the session is not asked): fails as above.
base::Result<std::unique_ptr<platform::shell::Shell>> windowed_shell_from_module(const std::filesystem::path& module);

}  // namespace desktop
