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
  enum class Kind { item, separator, about };
  Kind kind = Kind::item;
  std::string id;     // items only
  std::string text;   // items only
  bool enabled = true;
  AboutInfo about;    // the about entry only

  static MenuEntry item(std::string id, std::string text, bool enabled) {
    return MenuEntry{Kind::item, std::move(id), std::move(text), enabled, {}};
  }
  static MenuEntry separator() { return MenuEntry{Kind::separator, {}, {}, true, {}}; }
  static MenuEntry about_entry(AboutInfo info) { return MenuEntry{Kind::about, {}, {}, true, std::move(info)}; }
};
using Menu = std::vector<MenuEntry>;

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
};

struct HeadlessOptions {
  // End the loop with code 0 on SIGTERM, SIGINT or SIGHUP (blocked in every thread
  // started after run() begins, received by a watcher thread).
  bool quit_on_signals = false;
  // Sees every event sent to the windows, on the sending thread, after it is recorded.
  std::function<void(std::string_view event, const base::Json& payload)> on_emit;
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
  bool has_window(std::string_view) const override { return false; }
  void emit(std::string_view event, const base::Json& payload) override;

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
};

// Starts the program at `exe` again with `args` (entry 0 included), detached, with the
// current environment; the new process does not inherit this one's descriptors.
base::Status relaunch(const std::string& exe, const std::vector<std::string>& args);

}  // namespace platform::shell
