#include "app/agent/startup/tray_menu.h"

#include <string>

namespace lib::tray_menu {

using platform::shell::MenuEntry;

std::string_view status_row_text(std::uint32_t policy_word, bool heartbeat_fresh) {
  const std::uint32_t mode = policy_word >> 24;
  const tray::Coverage coverage = mode == 3                        ? tray::Coverage::inactive
                                  : mode == 4 || !heartbeat_fresh ? tray::Coverage::degraded
                                                                  : tray::Coverage::active;
  return tray::status_text(coverage);
}

platform::shell::AboutInfo about_info(App& app) {
  platform::shell::AboutInfo info;
  info.name = std::string(kProductName);
  info.version = std::string(kAppVersion);
  info.comments = "AI-usage visibility & light enforcement for " + std::string(platform::shell::kOsName) +
                  ".\nSupport: " + std::string(kSupportSiteBase);
  info.website = app.services().inventory->url_for(kSupportSiteBase, "about-support");
  info.website_label = "Support · " + std::string(kSupportSiteHost);
  return info;
}

std::vector<std::uint8_t> icon_image() {
  // A filled disc in the product's teal on a transparent ground, with a soft edge.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(kIconSize) * kIconSize * 4, 0);
  const double c = (kIconSize - 1) / 2.0;
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      const double dx = x - c, dy = y - c;
      const double d2 = dx * dx + dy * dy;
      std::uint8_t alpha = 0;
      if (d2 <= 14.0 * 14.0) {
        alpha = 255;
      } else if (d2 <= 15.5 * 15.5) {
        alpha = 128;
      }
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * kIconSize + x) * 4];
      p[0] = 0x14;
      p[1] = 0x8f;
      p[2] = 0x8a;
      p[3] = alpha;
    }
  }
  return px;
}

platform::shell::Menu build_initial_menu(App& app) {
  const std::uint32_t word = app.services().sensors->policy_levels();
  const bool fresh = app.tarvik_state().heartbeat_is_fresh(app.clock());
  tray::TrayInputs in;
  in.about = about_info(app);
  platform::shell::Menu menu = tray::build_menu(in);
  for (MenuEntry& entry : menu) {
    if (entry.id == "status") entry.text = std::string(status_row_text(word, fresh));
    if (entry.id == "update") entry.text = app.services().ui->update_row_text();
  }
  {
    AppMenuState& st = app.menu_state();
    std::lock_guard lock(st.mu);
    st.status_item = platform::shell::MenuItemRef{std::string(kTrayId), "status"};
    st.update_item = platform::shell::MenuItemRef{std::string(kTrayId), "update"};
  }
  (void)app.tray_rows().set({platform::shell::MenuItemRef{std::string(kTrayId), "status"},
                             platform::shell::MenuItemRef{std::string(kTrayId), "update"}});
  return menu;
}

base::Status create_tray_icon(App& app, platform::shell::Menu menu) {
  platform::shell::TrayIconSpec spec;
  spec.id = std::string(kTrayId);
  spec.width = kIconSize;
  spec.height = kIconSize;
  spec.rgba = icon_image();
  spec.tooltip = std::string(kTooltip);
  spec.menu = std::move(menu);
  spec.on_menu = [&app](std::string_view id) { app.services().ui->on_tray_menu_event(app, id); };
  spec.on_click = [&app] { app.services().ui->on_tray_click(app); };
  return app.shell().create_tray(std::move(spec));
}

}  // namespace lib::tray_menu
