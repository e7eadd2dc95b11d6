// The windowed shell: GTK 3 windows, each a WebKitGTK webview of the application's own
// pages (the scheme "tarvik:", answered by `serve`), below an application menu bar. The
// loop runs on the thread that created the shell; every other thread's call is carried
// over to it. All windows share one web context, so their pages share local storage.
//
// The tray icon is a StatusNotifierItem with a dbusmenu menu (platform/gtk/tray_sni.h).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/shell.h"

namespace platform::shell {

// One answer of the application's scheme.
struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. Content-Security-Policy
};

struct GtkShellOptions {
  bool quit_on_signals = false;
  // Answers a page's request for `path` (the part after "tarvik://localhost/", query
  // removed); none gives 404.
  std::function<std::optional<SchemeResponse>(std::string_view path)> serve;
  std::function<void(std::string_view event, const base::Json& payload)> on_emit;
  // Opens an http(s) address in the system browser; pages never leave the application's
  // own origin.
  std::function<void(std::string_view url)> open_external;
  // The application version the pages' bridge reports.
  std::string version;
  // The default icon of every window, a PNG; none (or one that does not decode) leaves
  // the desktop's own.
  std::string window_icon_png;
  // Sees the shell's one-time notices (no tray host on the bus).
  std::function<void(std::string_view line)> notice;
  // Sees GLib's, GTK's and WebKit's own messages (level: 0 error, 1 warning, 2 info,
  // 3 debug; the log domain; the message) instead of standard error.
  std::function<void(int level, std::string_view domain, std::string_view message)> library_log;
};

class GtkShell final : public Shell {
 public:
  // Fails when GTK cannot open the display.
  static base::Result<std::unique_ptr<GtkShell>> create(GtkShellOptions options);
  ~GtkShell() override;

  RunOutcome run(std::function<void(const RunEvent&)> on_event) override;
  void post(std::function<void()> task) override;
  void request_exit(int code) override;
  void request_restart() override;
  void set_command_handler(CommandHandler handler) override;
  void set_window_command_handler(WindowCommandHandler handler) override;
  void set_menu_handler(std::function<void(std::string_view item_id)> handler) override;
  base::Status create_tray(TrayIconSpec spec) override;
  base::Status set_tray_menu(std::string_view tray_id, Menu menu) override;
  base::Status set_item_text(const MenuItemRef& item, std::string text) override;
  base::Status set_item_enabled(const MenuItemRef& item, bool enabled) override;
  base::Status set_tray_visible(std::string_view tray_id, bool visible) override;
  std::optional<bool> tray_visible(std::string_view tray_id) const override;
  bool has_window(std::string_view label) const override;
  void emit(std::string_view event, const base::Json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const base::Json& payload) override;
  base::Status set_app_menu(AppMenu menu) override;
  base::Status set_app_menu_text(const AppMenuRef& ref, std::string text) override;
  base::Status create_window(WindowSpec spec) override;
  base::Status show_window(std::string_view label) override;
  base::Status hide_window(std::string_view label) override;
  base::Status focus_window(std::string_view label) override;
  base::Status unminimize_window(std::string_view label) override;
  base::Status close_window(std::string_view label) override;
  base::Status set_window_title(std::string_view label, std::string title) override;
  base::Result<PhysicalSize> window_inner_size(std::string_view label) const override;
  base::Result<double> window_scale_factor(std::string_view label) const override;
  base::Status set_window_inner_size(std::string_view label, double width, double height) override;
  base::Result<WindowPosition> window_position(std::string_view label) const override;
  base::Status set_window_position(std::string_view label, double x, double y) override;
  base::Status set_window_theme(std::string_view label, WindowTheme theme) override;
  base::Status on_window_event(std::string_view label, std::function<void(const WindowEvent&)> handler) override;
  void set_page_load_handler(std::function<void(std::string_view label, PageLoadKind kind)> handler) override;
  void set_process_failure_handler(std::function<void(const ProcessFailure&)> handler) override;

  // For tests and diagnostics.
  std::optional<std::string> window_title(std::string_view label) const;
  // The theme variant set on the toplevel ("dark", "light"; none for the system's).
  std::optional<std::string> theme_variant(std::string_view label) const;
  bool window_visible(std::string_view label) const;
  // The address the webview shows.
  std::optional<std::string> window_uri(std::string_view label) const;
  // Ends the window's web process, as a crash would.
  base::Status terminate_web_process(std::string_view label);
  // The X11 window id of the toplevel (0 when not on X11 or not realised).
  unsigned long x11_window(std::string_view label) const;
  // Runs `body` as the body of an async function in the window's page and hands `done` the
  // JSON text of what it returns (awaited), or the error. `done` runs on the loop's thread.
  void evaluate_in_page(std::string_view label, std::string body,
                        std::function<void(base::Result<std::string>)> done);
  // The labels of the window's menu bar, one submenu per element: its title, then its
  // entries ("" for a separator).
  std::vector<std::vector<std::string>> menu_bar_labels(std::string_view label) const;

  struct Impl;

 private:
  explicit GtkShell(GtkShellOptions options);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::shell
