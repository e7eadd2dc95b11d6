// The tray icon as a StatusNotifierItem on the session bus (org.kde.StatusNotifierItem,
// registered with org.kde.StatusNotifierWatcher), its menu served by libdbusmenu. Lives on
// the GTK loop's thread. Without a watcher it waits for one to appear.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace platform::shell {

class SniTray {
 public:
  // `log` sees the tray's one-time notices.
  // `open_link` opens the About box's link (see show_about_dialog).
  SniTray(const TrayIconSpec& spec, std::function<void(std::string_view)> log,
          std::function<void(std::string_view)> open_link);
  ~SniTray();
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  void set_menu(const Menu& menu);
  void set_item_text(std::string_view item_id, const std::string& text);
  void set_item_enabled(std::string_view item_id, bool enabled);
  // Registers the item with the watcher, or withdraws it from the bus.
  void set_visible(bool visible);
  // Writes out what the item has queued on the bus (the answer to the menu event that
  // ended the program, say) before the process exits.
  void flush();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Shows the About box with this metadata, on the loop's thread, and returns at once; it
// closes on its own button. While one is open, another call brings it to the front. Its
// link goes to `open_link` (the program's own opener) instead of GTK's.
void show_about_dialog(const AboutInfo& about, std::function<void(std::string_view)> open_link);

// The icon in the item's IconPixmap form: ARGB32, network byte order, from RGBA.
std::string argb32_network_order(const std::vector<std::uint8_t>& rgba);

}  // namespace platform::shell
