// The records the settings commands answer, and their JSON writers with fixed member
// orders: the settings view (every key with its shown value, lock and pending marks), the
// privacy-notice state, and the record of a change of the device's own settings.
//
// The model these are filled from is model.h; the store and the commands that build the
// view are in app/account/settings/.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/json.h"
#include "core/settings/model.h"

namespace settings {

struct ViewEntry {
  base::Json value;
  bool locked = false;
  bool pending = false;
};

struct SettingsView {
  std::map<std::string, ViewEntry> settings;  // the 19 keys, byte order
  std::string language = "en";
  bool fixture = false;
  std::optional<std::string> etag;
  std::optional<std::int64_t> last_sync;
  std::optional<Refusal> refused;
};

// {"settings":{<key>:{"value":..,"locked":..,"pending":..},..},"language":..,"fixture":..,
//  "etag":..,"last_sync":..,"refused":null|{"key":..,"code":..}}
std::string serialize_settings_view(const SettingsView& view);

struct NoticeState {
  bool needed = false;
  std::optional<std::string> decision;
  bool uploaded = false;
  bool dropped = false;
  std::string version = "1.0.1";
  std::optional<std::string> answered_version;
  std::optional<std::int64_t> at;
};

// {"needed":..,"decision":..,"uploaded":..,"dropped":..,"version":..,"answered_version":..,"at":..}
std::string serialize_notice_state(const NoticeState& state);

}  // namespace settings

namespace settings_native {

// A change of the device's own settings; a change sets only its own field.
struct LocalSettings {
  std::optional<bool> launch_at_login;
  std::optional<bool> menu_bar_icon;
  std::optional<std::string> log_level;  // "error", "warn", "info" or "debug"
  std::optional<bool> show_in_dock;
};

// {"launch_at_login":..,"menu_bar_icon":..,"log_level":..,"show_in_dock":..}, null when unset.
std::string serialize_local_settings(const LocalSettings& settings);

}  // namespace settings_native
