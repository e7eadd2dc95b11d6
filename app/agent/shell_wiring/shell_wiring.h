// The windows, menus and tray of the program as the shell shows them: the start-up's Ui
// service (window look, webview diagnostics, the application menu, the tray's actions)
// and the window half of the commands' windows port (settings window, menu language,
// per-window theme, the tray's status row), over one set of window parts per
// application.
//
// The tray itself is built by start-up (app/agent/startup/tray_menu.h); its two live rows
// are the application's `tray_rows`. The updater's half of both (the update row, install
// and check) is app/agent/update_wiring/: this service never installs or checks itself, so
// a tray or menu choice starts each task once. The windowed shell of a desktop session is
// app/agent/windowed/; the deep-link start-up is deep_link_start.h, the windows' geometry
// window_state.h, the quit signals of a headless process quit_relay.h.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/commands/ports.h"
#include "app/agent/shell_wiring/window_state.h"
#include "app/agent/services/services.h"
#include "app/ui/app_menu/app_menu.h"
#include "app/ui/settings_window/settings_window.h"
#include "app/ui/webview_diag/webview_diag.h"
#include "app/ui/window_chrome/window_chrome.h"
#include "platform/shell.h"

namespace lib {
class App;
class AppContext;
}

namespace shell_wiring {

// The window parts of one application: made by `bind`, on the shell's thread, before the
// first window (the diagnostics hooks must see it).
class Parts {
 public:
  Parts() = default;
  // Waits for the window tasks still running.
  ~Parts();
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;

  // Attaches the parts to `app` and its shell (once; later calls do nothing).
  void bind(lib::App& app);
  // Null before `bind`.
  settings_window::SettingsWindows* settings();
  app_menu::AppMenuState& menu_state() { return menu_state_; }
  webview_diag::Diagnostics* diagnostics();
  window_chrome::WindowLook& look() { return look_; }
  lib::App* app();

  // Deep links that arrive before the setup step has subscribed the settings window's
  // handler wait here: `hold_until_open` keeps them (true) until `take_links` opens the
  // way and hands them over; after that it keeps nothing (false).
  bool hold_until_open(std::vector<std::string>& urls);
  std::vector<std::string> take_links();

  // Runs once at the end of the setup step, before the held links are handed over.
  void set_after_setup(std::function<void(lib::App&, Parts&)> step);
  void run_after_setup(lib::App& app);

  // Starts a window task off the event loop, detached: the loop never waits for it.
  void spawn(std::function<void()> task);

  // The window gets its size and position of the last run and keeps them for the next
  // (`.window-state.json` in the state folder; nothing without a state folder).
  void track_window(std::string_view label);
  // Writes the windows' geometry now (at the end of the program).
  void save_windows();

 private:
  std::mutex mu_;
  lib::App* app_ = nullptr;
  window_chrome::NoWindowsBuild probe_;
  window_chrome::WindowLook look_{probe_, nullptr};
  std::unique_ptr<webview_diag::Diagnostics> diagnostics_;
  std::unique_ptr<settings_window::SettingsWindows> settings_;
  std::unique_ptr<WindowStateKeeper> window_state_;
  app_menu::AppMenuState menu_state_;
  std::vector<std::string> held_links_;
  bool links_open_ = false;
  std::function<void(lib::App&, Parts&)> after_setup_;
  std::mutex tasks_mu_;
  std::condition_variable tasks_cv_;
  int tasks_ = 0;
};

// The start-up's Ui service. `refresh_tray_menu`, the setup step's last tray call,
// installs the application menu and hands held deep links to the settings window.
std::shared_ptr<services::Ui> make_ui(std::shared_ptr<Parts> parts);

// The commands' windows port: the window calls served by the parts, the update half and
// the device-local settings by `rest`.
std::shared_ptr<commands::Windows> with_windows(std::shared_ptr<commands::Windows> rest, lib::App& app,
                                                std::shared_ptr<Parts> parts);

// The window `main` from the context's configuration (none: the built-in values): the
// page "index.html?os=windows", hidden on a close request.
platform::shell::WindowSpec main_window_spec(const lib::AppContext* context);

// Opens the main window at its place: created hidden, given the size and position of the
// last run (Parts::track_window), then shown and focused as its spec asks. A window
// mapped first and moved after lands wherever the display's configure events leave it.
base::Status open_main_window(lib::App& app, Parts& parts);

// The payload of `deep-link://new-url` for these serialised URLs: a JSON array.
std::string deep_link_payload(const std::vector<std::string>& urls);

// Hands deep links to the settings window on the shell's thread, or holds them until the
// setup step has run.
void deliver_links(Parts& parts, lib::App& app, std::vector<std::string> urls);

}  // namespace shell_wiring
