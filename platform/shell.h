// The application shell: the event loop that owns the main thread, the tray icon with its
// menu, the application menu's events, the commands the web front end invokes, events to
// the front end, and the exit and restart of the program.
//
// Two implementations: the headless shell below (an in-memory tray and menu model, commands
// invoked by the caller, quit by request or by SIGTERM/SIGINT/SIGHUP), used by tests and
// by the agent on machines without a windowed shell; and, later, a GTK one with a
// StatusNotifierItem tray and WebKitGTK windows.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace platform::shell {

// The about entry of a menu.
struct AboutInfo {
  std::string name;
  std::string version;
  std::string comments;
  std::string website;
  std::string website_label;
  bool operator==(const AboutInfo&) const = default;
};

struct MenuEntry {
  enum class Kind { item, separator, about, close_window };
  Kind kind = Kind::item;
  std::string id;     // items only
  std::string text;   // items only
  bool enabled = true;
  AboutInfo about;    // the about entry only
  std::string accelerator;  // items of the application menu only ("CmdOrCtrl+,"), else empty

  static MenuEntry item(std::string id, std::string text, bool enabled) {
    return MenuEntry{Kind::item, std::move(id), std::move(text), enabled, {}, {}};
  }
  static MenuEntry separator() { return MenuEntry{Kind::separator, {}, {}, true, {}, {}}; }
  static MenuEntry about_entry(AboutInfo info) { return MenuEntry{Kind::about, {}, {}, true, std::move(info), {}}; }
  static MenuEntry close_window_entry(std::string text) {
    return MenuEntry{Kind::close_window, {}, std::move(text), true, {}, {}};
  }
};
using Menu = std::vector<MenuEntry>;

// One submenu of the application menu.
struct Submenu {
  std::string title;
  Menu entries;
};
using AppMenu = std::vector<Submenu>;

// Names the title of one submenu of the application menu (no entry) or one of its entries,
// by position, so its text can be changed later.
struct AppMenuRef {
  std::size_t submenu = 0;
  std::optional<std::size_t> entry;
  bool operator==(const AppMenuRef&) const = default;
};

// The operating system and the web engine of this build, as texts and log lines name them.
#if defined(_WIN32)
inline constexpr std::string_view kOsName = "Windows";
inline constexpr std::string_view kWebEngineName = "WebView2";
#elif defined(__APPLE__)
inline constexpr std::string_view kOsName = "macOS";
inline constexpr std::string_view kWebEngineName = "WKWebView";
#else
inline constexpr std::string_view kOsName = "Linux";
inline constexpr std::string_view kWebEngineName = "WebKitGTK";
#endif

// A webview window as it is created. Sizes are logical pixels.
struct WindowSpec {
  std::string label;
  std::string url;    // the page, relative to the application's own origin
  std::string title;
  double width = 800;
  double height = 600;
  double min_width = 0;  // 0: no minimum
  double min_height = 0;
  bool resizable = true;
  bool centered = false;
  bool decorated = true;
  bool visible = true;
  bool focused = true;
  // A close request hides the window (true) or destroys it (false).
  bool hide_on_close = false;
};

// The per-window theme: the system's, or forced light or dark.
enum class WindowTheme { system, light, dark };

enum class WindowEventKind {
  resized,          // the inner size changed
  moved,            // the position on the screen changed
  close_requested,  // the user or a close request asked the window to close
  destroyed,        // the window is gone
};

struct WindowEvent {
  WindowEventKind kind;
  std::string label;
};

// The inner size in physical pixels.
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// The window's position on the screen (its frame's top left) in logical pixels.
struct WindowPosition {
  double x = 0;
  double y = 0;
  bool operator==(const WindowPosition&) const = default;
};

// A page load of one window: started, then finished.
enum class PageLoadKind { started, finished };

// The web process of one window failed: `kind` is the shell's number for the failure
// (1: the render process exited, 2: the render process stopped responding).
struct ProcessFailure {
  std::string label;
  int kind = 0;
};

// Names one item of one tray's menu, so its text can be changed later.
struct MenuItemRef {
  std::string tray_id;
  std::string item_id;
  bool operator==(const MenuItemRef&) const = default;
};

struct TrayIconSpec {
  std::string id;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
  std::string tooltip;
  Menu menu;
  std::function<void(std::string_view item_id)> on_menu;  // a menu item was chosen
  std::function<void()> on_click;                         // the icon was clicked
};

enum class RunEventKind {
  ready,           // the loop runs; the setup step goes here
  exit_requested,  // an exit was asked for (informational; the exit follows)
  exit,            // the loop has ended; the last chance to save state
};

struct RunEvent {
  RunEventKind kind;
  int exit_code = 0;
};

struct RunOutcome {
  int exit_code = 0;
  bool restart = false;  // the program asked to be started again
};

using CommandHandler = std::function<base::Result<base::Json>(std::string_view name, const base::Json& args)>;
// The error text by which a command handler says that the call gets no answer at all (the
// command ends or restarts the program); a shell then never answers the page's call.
inline constexpr std::string_view kNoAnswer = "\x01no answer";
// A command handler that also learns the label of the window whose page invoked the command.
using WindowCommandHandler =
    std::function<base::Result<base::Json>(std::string_view name, const base::Json& args, std::string_view window)>;

class Shell {
 public:
  virtual ~Shell() = default;

  // Runs the event loop on the calling thread: `on_event` sees ready first, then every
  // posted task runs on this thread, and after an exit request exit_requested and exit.
  virtual RunOutcome run(std::function<void(const RunEvent&)> on_event) = 0;
  // Runs `task` on the event loop's thread (dropped once the loop has ended).
  virtual void post(std::function<void()> task) = 0;
  // Ends the loop with `code`; the first request's code wins.
  virtual void request_exit(int code) = 0;
  // Ends the loop with code 0 and asks for the program to be started again.
  virtual void request_restart() = 0;

  virtual void set_command_handler(CommandHandler handler) = 0;
  // Handler of the application menu's item events.
  virtual void set_menu_handler(std::function<void(std::string_view item_id)> handler) = 0;

  virtual base::Status create_tray(TrayIconSpec spec) = 0;
  virtual base::Status set_tray_menu(std::string_view tray_id, Menu menu) = 0;
  virtual base::Status set_item_text(const MenuItemRef& item, std::string text) = 0;
  // Shows or hides a tray icon (a new one is shown); an error when there is no tray icon
  // with this identifier.
  virtual base::Status set_tray_visible(std::string_view tray_id, bool visible) = 0;
  // Whether the tray icon is shown; none when there is no tray icon with this identifier.
  virtual std::optional<bool> tray_visible(std::string_view tray_id) const = 0;

  // True when a window with this label exists.
  virtual bool has_window(std::string_view label) const = 0;
  // Sends an event to every window.
  virtual void emit(std::string_view event, const base::Json& payload) = 0;

  // The tray item's enabled state.
  virtual base::Status set_item_enabled(const MenuItemRef& item, bool enabled);

  // The application menu (replaces an earlier one) and its texts by position.
  virtual base::Status set_app_menu(AppMenu menu);
  virtual base::Status set_app_menu_text(const AppMenuRef& ref, std::string text);

  // Windows by label. Every call may come from any thread; the shell carries it over to
  // the loop's thread. An error when there is no window with this label.
  virtual base::Status create_window(WindowSpec spec);
  virtual base::Status show_window(std::string_view label);
  virtual base::Status hide_window(std::string_view label);
  virtual base::Status focus_window(std::string_view label);
  virtual base::Status unminimize_window(std::string_view label);
  // A close request: the window's own close handling hides or destroys it.
  virtual base::Status close_window(std::string_view label);
  virtual base::Status set_window_title(std::string_view label, std::string title);
  virtual base::Result<PhysicalSize> window_inner_size(std::string_view label) const;
  virtual base::Result<double> window_scale_factor(std::string_view label) const;
  // Sets the inner size in logical pixels.
  virtual base::Status set_window_inner_size(std::string_view label, double width, double height);
  virtual base::Result<WindowPosition> window_position(std::string_view label) const;
  virtual base::Status set_window_position(std::string_view label, double x, double y);
  virtual base::Status set_window_theme(std::string_view label, WindowTheme theme);
  // Sees the window's events on the loop's thread, for as long as the window lives.
  virtual base::Status on_window_event(std::string_view label, std::function<void(const WindowEvent&)> handler);
  // Sends an event to the windows with this label only (none: nothing is sent).
  virtual void emit_to(std::string_view label, std::string_view event, const base::Json& payload);

  // Replaces the command handler with one that learns the calling window (the default
  // passes an empty label to a plain handler).
  virtual void set_window_command_handler(WindowCommandHandler handler);

  // Hooks for every window, set before the first window is created.
  virtual void set_page_load_handler(std::function<void(std::string_view label, PageLoadKind kind)> handler);
  virtual void set_process_failure_handler(std::function<void(const ProcessFailure&)> handler);
};

struct HeadlessOptions {
  // End the loop with code 0 on SIGTERM, SIGINT or SIGHUP (blocked in every thread
  // started after run() begins, received by a watcher thread).
  bool quit_on_signals = false;
  // Sees every event sent to the windows, on the sending thread, after it is recorded.
  std::function<void(std::string_view event, const base::Json& payload)> on_emit = {};
};

// The headless shell. Everything a user would do is a call: choose a menu item, click
// the tray, invoke a command.
class HeadlessShell final : public Shell {
 public:
  explicit HeadlessShell(HeadlessOptions options = {});
  ~HeadlessShell() override;

  RunOutcome run(std::function<void(const RunEvent&)> on_event) override;
  void post(std::function<void()> task) override;
  void request_exit(int code) override;
  void request_restart() override;
  void set_command_handler(CommandHandler handler) override;
  void set_menu_handler(std::function<void(std::string_view item_id)> handler) override;
  base::Status create_tray(TrayIconSpec spec) override;
  base::Status set_tray_menu(std::string_view tray_id, Menu menu) override;
  base::Status set_item_text(const MenuItemRef& item, std::string text) override;
  base::Status set_tray_visible(std::string_view tray_id, bool visible) override;
  std::optional<bool> tray_visible(std::string_view tray_id) const override;
  bool has_window(std::string_view label) const override;
  void emit(std::string_view event, const base::Json& payload) override;
  base::Status set_item_enabled(const MenuItemRef& item, bool enabled) override;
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
  void emit_to(std::string_view label, std::string_view event, const base::Json& payload) override;
  void set_page_load_handler(std::function<void(std::string_view label, PageLoadKind kind)> handler) override;
  void set_process_failure_handler(std::function<void(const ProcessFailure&)> handler) override;

  // The caller's side.
  struct TrayModel {
    std::string id;
    int width = 0;
    int height = 0;
    std::size_t image_bytes = 0;
    std::string tooltip;
    Menu menu;
    bool visible = true;
  };
  std::optional<TrayModel> tray(std::string_view id) const;

  // The recorded model of one window: its spec, its state and the calls made on it in
  // order ("create", "show", "hide", "focus", "unminimize", "close", "title", "size",
  // "position", "theme").
  struct WindowModel {
    WindowSpec spec;
    std::string title;
    double width = 0;  // logical inner size
    double height = 0;
    double scale = 1.0;
    WindowPosition position;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    WindowTheme theme = WindowTheme::system;
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, base::Json>> emitted;  // events sent to this label
  };
  std::optional<WindowModel> window(std::string_view label) const;
  std::size_t windows_created() const;
  AppMenu app_menu() const;
  // What a user or the display would do to a window. `resize_by_user` sets the inner size
  // in physical pixels and reports a resize; `request_close_by_user` is the title bar's
  // close button. Handlers run on the calling thread. False when there is no such window.
  bool minimize_by_user(std::string_view label);
  bool resize_by_user(std::string_view label, double physical_width, double physical_height);
  // Moves the window as a drag of its title bar would, and reports the move.
  bool move_by_user(std::string_view label, double x, double y);
  bool set_scale_factor(std::string_view label, double scale);
  bool request_close_by_user(std::string_view label);
  // A page of `label` loads, or its web process fails, as the webview would report it.
  bool load_page(std::string_view label);
  bool fail_process(std::string_view label, int kind);
  // The next create_window fails with this text (once).
  void fail_next_window_creation(std::string error);
  // Chooses a tray menu item / clicks the tray / chooses an application menu item; the
  // handler runs on the loop's thread. False when there is no such tray or (enabled) item.
  bool choose_tray_item(std::string_view tray_id, std::string_view item_id);
  bool click_tray(std::string_view tray_id);
  void choose_app_menu_item(std::string item_id);
  // Invokes a command on the calling thread; an error when no handler is set.
  base::Result<base::Json> invoke(std::string_view name, const base::Json& args);
  std::vector<std::pair<std::string, base::Json>> emitted() const;
  // Blocks until the loop has delivered the ready event (and the setup step returned).
  void wait_until_ready();
  bool ended() const;

 private:
  struct Tray {
    TrayIconSpec spec;
    bool visible = true;
  };

  HeadlessOptions options_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> exit_code_;
  bool restart_ = false;
  bool ready_ = false;
  bool ended_ = false;
  CommandHandler command_handler_;
  std::function<void(std::string_view)> menu_handler_;
  std::map<std::string, Tray, std::less<>> trays_;
  std::vector<std::pair<std::string, base::Json>> emitted_;

  struct Window {
    WindowModel model;
    std::vector<std::function<void(const WindowEvent&)>> handlers;
  };
  void close_locked_and_notify(std::unique_lock<std::mutex>& lock, std::string_view label);
  std::map<std::string, Window, std::less<>> windows_;
  std::size_t windows_created_ = 0;
  std::optional<std::string> fail_next_window_;
  AppMenu app_menu_;
  std::function<void(std::string_view, PageLoadKind)> page_load_handler_;
  std::function<void(const ProcessFailure&)> process_failure_handler_;
};

// True when the program should open windows: a display (DISPLAY or WAYLAND_DISPLAY) and
// no TARVIK_HEADLESS=1.
bool windowed_session(const std::function<std::optional<std::string>(const char*)>& getenv);
// The same, read from this process's environment.
bool windowed_session();

// Starts the program at `exe` again with `args` (entry 0 included), detached, with the
// current environment; the new process does not inherit this one's descriptors.
base::Status relaunch(const std::string& exe, const std::vector<std::string>& args);

}  // namespace platform::shell
