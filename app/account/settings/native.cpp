#include "app/account/settings/native.h"

#include "core/logging/logging.h"
#include "core/settings/views.h"
#include "platform/login_item.h"

namespace settings_native {
namespace {

namespace login_item = platform::windows::login_item;

// The local settings store of this platform keeps nothing.
void hand_to_local_store(const LocalSettings& change) { (void)serialize_local_settings(change); }

bool login_item_state(const Device& d) { return d.login_item_enabled && d.login_item_enabled(); }

bool tray_shown(const Device& d) {
  if (!d.shell) return true;
  return d.shell->tray_visible(kTrayId).value_or(true);
}

std::optional<bool> lock_of(const Device& d, std::string_view key) {
  return d.store ? d.store->locked_bool(key) : std::nullopt;
}

}  // namespace

Device device(platform::shell::Shell* shell) {
  const login_item::Warn warn = [](std::string_view m) { logging::warn(login_item::kLogTarget, m); };
  Device d;
  d.store = &settings::process();
  d.shell = shell;
  d.set_login_item = [warn](bool enable) { return login_item::set_enabled(enable, warn); };
  d.login_item_enabled = [warn] { return login_item::is_enabled(warn); };
  return d;
}

std::optional<base::Json> local_value(const Device& d, std::string_view key) {
  if (key == "menu_bar_icon") return base::Json(tray_shown(d));
  if (key == "launch_at_login") return base::Json(login_item_state(d));
  return std::nullopt;
}

settings::LocalValues local_values(const Device& d) { return {login_item_state(d), tray_shown(d)}; }

std::expected<void, std::string> set_local_setting(const Device& d, std::string_view key, const base::Json& value) {
  if (!value.is_boolean()) return std::unexpected(std::string("invalid_value"));
  const bool on = value.get<bool>();
  if (key == "menu_bar_icon") {
    hand_to_local_store({std::nullopt, on, std::nullopt, std::nullopt});
    if (d.shell) (void)d.shell->set_tray_visible(kTrayId, on);  // no tray icon is no error
    return {};
  }
  if (key == "launch_at_login") {
    if (!d.set_login_item || !d.set_login_item(on)) return std::unexpected(std::string("failed"));
    hand_to_local_store({on, std::nullopt, std::nullopt, std::nullopt});
    return {};
  }
  return std::unexpected(std::string("unknown_key"));
}

void apply_locked_values(const Device& d) {
  for (std::string_view key : {std::string_view("launch_at_login"), std::string_view("menu_bar_icon")}) {
    const std::optional<bool> lock = lock_of(d, key);
    if (!lock) continue;
    const bool current = key == "launch_at_login" ? login_item_state(d) : tray_shown(d);
    if (current == *lock) continue;
    if (auto st = set_local_setting(d, key, base::Json(*lock)); !st) {
      logging::warn(kLogTarget, "settings: could not apply the locked " + std::string(key) + ": " + st.error());
    }
  }
}

void register_login_item(const Device& d, std::string_view reason) {
  if (lock_of(d, "launch_at_login")) return;  // the lock is enforced by apply_locked_values
  if (login_item_state(d)) {
    hand_to_local_store({true, std::nullopt, std::nullopt, std::nullopt});
    return;
  }
  if (d.set_login_item && d.set_login_item(true)) {
    hand_to_local_store({true, std::nullopt, std::nullopt, std::nullopt});
    logging::info(kLogTarget, "settings: login item registered " + std::string(reason));
  } else {
    logging::warn(kLogTarget, "settings: could not register the login item " + std::string(reason));
  }
}

std::expected<std::string, std::string> set_log_level(std::string_view level) {
  if (!logging::level_from_setting(level)) return std::unexpected(std::string("invalid_value"));
  hand_to_local_store({std::nullopt, std::nullopt, std::string(level), std::nullopt});
  // The chosen level is the running one (the settings window offers it for diagnosis).
  auto set = logging::set_log_level(level);
  if (!set) return std::unexpected(set.error().message);
  return std::string(level);
}

void apply_at_first_start(const Device& d) {
  if (d.shell) (void)d.shell->set_tray_visible(kTrayId, true);
  logging::set_max_level(logging::Level::Info);
  register_login_item(d, "at first start");
  apply_locked_values(d);
}

}  // namespace settings_native
