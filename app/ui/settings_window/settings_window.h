// The settings window "settings": at most one, opened from the tray, the application menu,
// the front end (`open_settings`) and `morvenet://settings[/<section>]` links. A request
// while it exists brings it forward and tells its page the section to show.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/account/settings/native.h"
#include "app/account/settings/store.h"
#include "base/json.h"
#include "base/result.h"
#include "core/settings/views.h"
#include "platform/shell.h"

namespace settings_window {

inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib::settings_window";
inline constexpr std::string_view kLabel = "settings";
inline constexpr std::string_view kSectionEvent = "tarvik://settings-section";
inline constexpr double kMinWidth = 900;
inline constexpr double kMinHeight = 620;

enum class SettingsSection : std::uint8_t { general, status, account, privacy, notifications, updates, advanced };

std::string_view section_name(SettingsSection section);
// Byte for byte, case-sensitive.
std::optional<SettingsSection> section_from_name(std::string_view name);

// "index.html?window=settings[&section=<name>]&os=windows": the Linux build shows the
// Windows face of the front end.
std::string page_address(std::optional<SettingsSection> section);
platform::shell::WindowSpec window_spec(std::optional<SettingsSection> section);

// What a deep link asks for: none when the link is ignored, else the optional section.
std::optional<std::optional<SettingsSection>> deep_link_target(std::string_view url);

// The title trimmed of Unicode White_Space, or "invalid title" when that is empty, longer
// than 40 scalar values or holds a control character.
base::Result<std::string> checked_title(std::string_view title);

// The logical size a window of this physical size and scale must be given, none when it
// is at or within 0.5 of its minimum.
struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};
std::optional<LogicalSize> min_size_target(platform::shell::PhysicalSize size, double scale);

// Enlarges the window to its minimum size when it is below it; read and set errors are
// ignored.
void enforce_min_size(platform::shell::Shell& shell, std::string_view label);

class SettingsWindows {
 public:
  struct Options {
    // Starts a task off the event loop without waiting for it (the async runtime); none
    // runs it on the calling thread.
    std::function<void(std::function<void()>)> spawn;
    // Applied to each new window while it is still hidden, before its first size check
    // (stored geometry, window look, failure handler); the window is shown after.
    std::function<void(platform::shell::Shell&, std::string_view label)> on_created;
  };
  SettingsWindows(platform::shell::Shell& shell, Options options);

  bool focus_existing(std::optional<SettingsSection> section);
  base::Status open_window(std::optional<SettingsSection> section);
  void show(std::optional<SettingsSection> section);
  void open_task(std::optional<SettingsSection> section);
  // The payload of `deep-link://new-url`: a JSON array of serialised URLs.
  void on_deep_link(std::string_view payload);
  void close();
  base::Status set_title(std::string_view title);

 private:
  platform::shell::Shell& shell_;
  Options options_;
  std::atomic<bool> opening_{false};
};

// A device-local setting request of `set_setting` (`launch_at_login`, `menu_bar_icon`).
struct LocalSettingRequest {
  std::string key;
  base::Json value;
  std::optional<std::string> macos_language;
};

// The write check against the stored document, then the device's setter, then the view.
std::expected<settings::SettingsView, std::string> set_local_setting(settings::Store& store,
                                                           const settings_native::Device& device,
                                                           const LocalSettingRequest& request);

}  // namespace settings_window
