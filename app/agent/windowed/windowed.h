// The windowed shell of a desktop session: GTK windows whose pages come from the embedded
// front end (the asset server, with the application context's content security policy),
// http(s) links in the system browser, and GLib's, GTK's and WebKit's own messages in the
// program's log.
//
// The program does not link this code: it is the shared module `tarvik_windowed.so` beside
// the program, the one part of the build that links GTK, WebKitGTK and their libraries, and
// the program loads it only when it starts windowed (app/agent/desktop/windowed_module.h),
// so that a headless start binds none of them. The module holds only this folder's and
// platform/gtk's code; everything else it uses (logging, the application context, the
// asset table, base, platform) it takes from the program that loads it, which exports its
// symbols for that; the pages it shows come from the program too. Its one entry point is
// `kModuleEntry`.
#pragma once

#include <memory>

#include "app/ui/context/pages.h"
#include "base/result.h"
#include "platform/shell.h"

namespace windowed {

// The windowed shell of this process, its pages answered by `pages`; fails when the
// display cannot be opened. The program loads the module only in a windowed session
// (platform::shell::windowed_session), so this does not ask again.
base::Result<std::unique_ptr<platform::shell::Shell>> make_shell(lib::PageSource pages);

// The module's file name, beside the program, and its entry point: a C function that
// stores make_shell(pages)'s result in *out.
inline constexpr const char* kModuleFile = "tarvik_windowed.so";
inline constexpr const char* kModuleEntry = "tarvik_windowed_make_shell";
using ShellResult = base::Result<std::unique_ptr<platform::shell::Shell>>;
using ModuleEntry = void (*)(lib::PageSource pages, ShellResult* out);

}  // namespace windowed
