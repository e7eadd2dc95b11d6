#include "app/ui/window_chrome/window_chrome.h"

#include <cstdio>

#include "core/logging/logging.h"

namespace window_chrome {

std::string dwm_reason(std::int32_t result) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(static_cast<std::uint32_t>(result)));
  return std::string("DWM answered ") + buf;
}

void WindowLook::apply_window_look(std::string_view label) {
  const std::optional<std::uint32_t> build = probe_.windows_build();
  if (!build || *build < kMinimumBuild) {
    if (build_logged_.exchange(true)) return;
    if (build && *build != 0) {
      logging::info(kLogTarget, "window look: Windows build " + std::to_string(*build) + " is below " +
                                    std::to_string(kMinimumBuild) + "; the title bar stays without Mica");
    } else {
      logging::info(kLogTarget, "window look: this platform has no Mica backdrop; the title bar follows the theme");
    }
    return;
  }
  std::string reason;
  if (!setter_) {
    reason = "this shell has no native windows";
  } else if (auto handle = setter_->native_handle(label); !handle) {
    reason = handle.error().message;
  } else {
    const std::int32_t r = setter_->set_attribute(*handle, kSystemBackdropType, kMainWindowBackdrop, 4);
    if (r >= 0) return;
    reason = dwm_reason(r);
  }
  if (mica_logged_.exchange(true)) return;
  logging::warn(kLogTarget, "window look: Mica could not be set (" + reason + "); the title bar stays without it");
}

platform::shell::WindowTheme theme_for_pref(std::string_view pref) {
  if (pref == "light") return platform::shell::WindowTheme::light;
  if (pref == "dark") return platform::shell::WindowTheme::dark;
  return platform::shell::WindowTheme::system;
}

base::Status parse_theme_pref(platform::shell::Shell& shell, std::string_view label, std::string_view pref) {
  return shell.set_window_theme(label, theme_for_pref(pref));
}

}  // namespace window_chrome
