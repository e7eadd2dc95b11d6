#include "app/ui/tray/tray.h"

namespace tray {

using platform::shell::MenuEntry;

std::string_view status_text(Coverage coverage) {
  switch (coverage) {
    case Coverage::active:
      return kProtected;
    case Coverage::degraded:
      return kLimited;
    case Coverage::inactive:
      break;
  }
  return kNotEnrolled;
}

std::string_view status_row_text(Coverage coverage, bool sync_has_error) {
  if (!sync_has_error) return status_text(coverage);
  return coverage == Coverage::inactive ? kNotEnrolled : kLimited;
}

Coverage startup_coverage(std::uint8_t enforcement_mode, std::optional<std::int64_t> heartbeat_hour,
                          std::int64_t now_hour, bool sensors_healthy) {
  if (enforcement_mode == 3) return Coverage::inactive;
  if (enforcement_mode == 4) return Coverage::degraded;
  if (!heartbeat_hour || !sensors_healthy) return Coverage::degraded;
  // A heartbeat from the future counts as fresh; the difference never overflows.
  const bool fresh = *heartbeat_hour >= now_hour ||
                     static_cast<std::uint64_t>(now_hour) - static_cast<std::uint64_t>(*heartbeat_hour) < 3;
  return fresh ? Coverage::active : Coverage::degraded;
}

std::string update_row_text(const std::optional<std::string>& available, const std::optional<std::string>& installed,
                            std::string_view product, std::string_view version) {
  if (installed)
    return "Update installed \u2013 relaunch now \u00b7 Update installiert \u2013 jetzt neu starten (" + *installed + ")";
  if (available)
    return "Update available \u2013 restart now \u00b7 Update verf\u00fcgbar \u2013 jetzt neu starten (" + *available + ")";
  return std::string(product) + " " + std::string(version) + " \u00b7 up to date \u00b7 aktuell";
}

UpdateRow update_row(const std::optional<std::string>& pending, const std::optional<std::string>& installed,
                     update::InstallScope scope, std::string_view product, std::string_view version) {
  if (pending && scope == update::InstallScope::PerMachine) {
    return UpdateRow{"Update to " + *pending + " available. Your IT team deploys it. \u00b7 Update auf " + *pending +
                         " verf\u00fcgbar. Ihre IT verteilt es.",
                     false};
  }
  return UpdateRow{update_row_text(pending, installed, product, version), pending.has_value() || installed.has_value()};
}

MenuAction menu_action(std::string_view id) {
  if (id == "open_tarvik") return MenuAction::show_main;
  if (id == "open_console") return MenuAction::open_console;
  if (id == "update") return MenuAction::install_update;
  if (id == "settings") return MenuAction::open_settings;
  if (id == "check_updates") return MenuAction::check_updates;
  if (id == "quit") return MenuAction::quit;
  return MenuAction::none;
}

bool icon_event_shows_main(IconEvent event) { return event == IconEvent::left_release; }

bool TrayRows::set(Pair rows) {
  std::lock_guard lock(mu_);
  if (rows_) return false;
  rows_ = std::move(rows);
  return true;
}

std::optional<TrayRows::Pair> TrayRows::get() const {
  std::lock_guard lock(mu_);
  return rows_;
}

platform::shell::Menu build_menu(const TrayInputs& in) {
  MenuEntry about = MenuEntry::about_entry(in.about);
  about.text = std::string(kAbout);
  return platform::shell::Menu{
      MenuEntry::item("status", std::string(status_text(in.coverage)), false),
      MenuEntry::separator(),
      MenuEntry::item("open_tarvik", std::string(kOpenTarvik), true),
      MenuEntry::item("open_console", std::string(kOpenConsole), true),
      MenuEntry::separator(),
      MenuEntry::item("update", update_row_text(std::nullopt, std::nullopt, in.product, in.version), false),
      std::move(about),
      MenuEntry::item("settings", std::string(kSettings), true),
      MenuEntry::item("check_updates", std::string(kCheckUpdates), true),
      MenuEntry::item("quit", std::string(kQuit), true),
  };
}

base::Status install_tray(platform::shell::Shell& shell, TrayRows& rows, TrayInputs in) {
  platform::shell::TrayIconSpec spec;
  spec.menu = build_menu(in);
  rows.set(TrayRows::Pair{{std::string(kTrayId), "status"}, {std::string(kTrayId), "update"}});
  spec.id = std::string(kTrayId);
  spec.width = kIconSize;
  spec.height = kIconSize;
  spec.rgba = std::move(in.icon_rgba);
  spec.tooltip = std::string(kTooltip);
  spec.on_menu = std::move(in.on_menu);
  spec.on_click = std::move(in.on_left_click);
  return shell.create_tray(std::move(spec));
}

void refresh_status_row(platform::shell::Shell& shell, const TrayRows& rows, Coverage coverage, bool sync_has_error) {
  const auto pair = rows.get();
  if (!pair) return;
  (void)shell.set_item_text(pair->status, std::string(status_row_text(coverage, sync_has_error)));
}

void refresh_update_row(platform::shell::Shell& shell, const TrayRows& rows, const update::UpdateState& state,
                        update::InstallScope scope, std::string_view product, std::string_view version) {
  const auto pending = state.read_pending_version();
  const auto installed = state.read_installed_version();
  const auto pair = rows.get();
  if (!pair) return;
  UpdateRow row = update_row(pending, installed, scope, product, version);
  (void)shell.set_item_text(pair->update, std::move(row.text));
  (void)shell.set_item_enabled(pair->update, row.enabled);
}

}  // namespace tray

namespace lib {

void show_main_window(platform::shell::Shell& shell) {
  if (!shell.has_window(tray::kMainWindow)) return;
  (void)shell.unminimize_window(tray::kMainWindow);
  (void)shell.show_window(tray::kMainWindow);
  (void)shell.focus_window(tray::kMainWindow);
}

}  // namespace lib
