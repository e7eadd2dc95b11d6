// The look of the agent's windows: the Mica backdrop of the title bar and frame, asked of
// the desktop window manager where the Windows build supports it, and the per-window light,
// dark or system theme that the page asks for through `set_window_theme`.
//
// Each failure of the backdrop is one log line per process, whatever window asks: one
// line for a low or unreadable build, one for a failed request.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/shell.h"

namespace window_chrome {

inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib::window_chrome";
inline constexpr std::uint32_t kSystemBackdropType = 38;  // DWMWA_SYSTEMBACKDROP_TYPE
inline constexpr std::uint32_t kMainWindowBackdrop = 2;   // DWMSBT_MAINWINDOW (Mica)
inline constexpr std::uint32_t kMinimumBuild = 22621;

// The Windows build number; none when it cannot be read. This platform reads none.
class OsVersionProbe {
 public:
  virtual ~OsVersionProbe() = default;
  virtual std::optional<std::uint32_t> windows_build() const = 0;
};

// The desktop window manager's attribute call on a window's native handle.
class BackdropSetter {
 public:
  virtual ~BackdropSetter() = default;
  // The window's native handle, or the shell's error.
  virtual base::Result<std::uintptr_t> native_handle(std::string_view label) = 0;
  // The call's result code (negative: failure).
  virtual std::int32_t set_attribute(std::uintptr_t handle, std::uint32_t attribute, std::uint32_t value,
                                     std::uint32_t size) = 0;
};

// The probe of this platform: no Windows build.
class NoWindowsBuild final : public OsVersionProbe {
 public:
  std::optional<std::uint32_t> windows_build() const override { return std::nullopt; }
};

// "DWM answered 0x8007000e": the result as eight lower-case hexadecimal digits.
std::string dwm_reason(std::int32_t result);

class WindowLook {
 public:
  // `setter` may be null where there is no window manager call (never reached without a
  // readable build).
  WindowLook(const OsVersionProbe& probe, BackdropSetter* setter) : probe_(probe), setter_(setter) {}
  void apply_window_look(std::string_view label);

 private:
  const OsVersionProbe& probe_;
  BackdropSetter* setter_;
  std::atomic<bool> mica_logged_{false};
  std::atomic<bool> build_logged_{false};
};

// "light" and "dark" (exactly) force that theme; anything else follows the system.
platform::shell::WindowTheme theme_for_pref(std::string_view pref);
// The body of `set_window_theme` for the calling window.
base::Status parse_theme_pref(platform::shell::Shell& shell, std::string_view label, std::string_view pref);

}  // namespace window_chrome
