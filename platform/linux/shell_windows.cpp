// The window half of the shell: the defaults of a shell that has no windows, and the
// headless shell's recorded window model.
#include <cmath>

#include "platform/shell.h"

namespace platform::shell {
namespace {

base::Status no_windows() { return base::fail("this shell has no windows"); }

}  // namespace

base::Status Shell::set_item_enabled(const MenuItemRef&, bool) { return base::fail("this shell has no tray"); }
base::Status Shell::set_app_menu(AppMenu) { return base::fail("this shell has no application menu"); }
base::Status Shell::set_app_menu_text(const AppMenuRef&, std::string) {
  return base::fail("this shell has no application menu");
}
base::Status Shell::create_window(WindowSpec) { return no_windows(); }
base::Status Shell::show_window(std::string_view) { return no_windows(); }
base::Status Shell::hide_window(std::string_view) { return no_windows(); }
base::Status Shell::focus_window(std::string_view) { return no_windows(); }
base::Status Shell::unminimize_window(std::string_view) { return no_windows(); }
base::Status Shell::close_window(std::string_view) { return no_windows(); }
base::Status Shell::set_window_title(std::string_view, std::string) { return no_windows(); }
base::Result<PhysicalSize> Shell::window_inner_size(std::string_view) const { return base::fail("this shell has no windows"); }
base::Result<double> Shell::window_scale_factor(std::string_view) const { return base::fail("this shell has no windows"); }
base::Status Shell::set_window_inner_size(std::string_view, double, double) { return no_windows(); }
base::Result<WindowPosition> Shell::window_position(std::string_view) const {
  return base::fail("this shell has no windows");
}
base::Status Shell::set_window_position(std::string_view, double, double) { return no_windows(); }
base::Status Shell::set_window_theme(std::string_view, WindowTheme) { return no_windows(); }
base::Status Shell::on_window_event(std::string_view, std::function<void(const WindowEvent&)>) { return no_windows(); }
void Shell::emit_to(std::string_view, std::string_view, const base::Json&) {}
void Shell::set_window_command_handler(WindowCommandHandler handler) {
  set_command_handler([handler = std::move(handler)](std::string_view name, const base::Json& args) {
    return handler(name, args, "");
  });
}
void Shell::set_page_load_handler(std::function<void(std::string_view, PageLoadKind)>) {}
void Shell::set_process_failure_handler(std::function<void(const ProcessFailure&)>) {}

// ---- the headless shell's model ----

#define TARVIK_FIND_WINDOW(label)                              \
  std::lock_guard lock(mu_);                                   \
  auto it = windows_.find(label);                              \
  if (it == windows_.end()) return base::fail("no window with this label"); \
  WindowModel& w = it->second.model

bool HeadlessShell::has_window(std::string_view label) const {
  std::lock_guard lock(mu_);
  return windows_.count(label) != 0;
}

base::Status HeadlessShell::set_item_enabled(const MenuItemRef& item, bool enabled) {
  std::lock_guard lock(mu_);
  auto it = trays_.find(item.tray_id);
  if (it == trays_.end()) return base::fail("no tray icon with this identifier");
  for (MenuEntry& e : it->second.spec.menu) {
    if (e.kind == MenuEntry::Kind::item && e.id == item.item_id) {
      e.enabled = enabled;
      return {};
    }
  }
  return base::fail("no menu item with this identifier");
}

base::Status HeadlessShell::set_app_menu(AppMenu menu) {
  std::lock_guard lock(mu_);
  app_menu_ = std::move(menu);
  return {};
}

base::Status HeadlessShell::set_app_menu_text(const AppMenuRef& ref, std::string text) {
  std::lock_guard lock(mu_);
  if (ref.submenu >= app_menu_.size()) return base::fail("no such submenu");
  Submenu& sub = app_menu_[ref.submenu];
  if (!ref.entry) {
    sub.title = std::move(text);
    return {};
  }
  if (*ref.entry >= sub.entries.size() || sub.entries[*ref.entry].kind == MenuEntry::Kind::separator)
    return base::fail("no such menu entry");
  sub.entries[*ref.entry].text = std::move(text);
  return {};
}

base::Status HeadlessShell::create_window(WindowSpec spec) {
  if (spec.label.empty()) return base::fail("a window needs a label");
  std::lock_guard lock(mu_);
  if (fail_next_window_) {
    std::string e = std::move(*fail_next_window_);
    fail_next_window_.reset();
    return base::fail(std::move(e));
  }
  if (windows_.count(spec.label)) return base::fail("a window with this label exists already");
  Window win;
  win.model.title = spec.title;
  win.model.width = std::max(spec.width, spec.min_width);
  win.model.height = std::max(spec.height, spec.min_height);
  win.model.visible = spec.visible;
  win.model.focused = spec.focused;
  win.model.calls.push_back("create");
  win.model.spec = spec;
  ++windows_created_;
  windows_.emplace(spec.label, std::move(win));
  return {};
}

base::Status HeadlessShell::show_window(std::string_view label) {
  TARVIK_FIND_WINDOW(label);
  w.visible = true;
  w.calls.push_back("show");
  return {};
}

base::Status HeadlessShell::hide_window(std::string_view label) {
  TARVIK_FIND_WINDOW(label);
  w.visible = false;
  w.focused = false;
  w.calls.push_back("hide");
  return {};
}

base::Status HeadlessShell::focus_window(std::string_view label) {
  TARVIK_FIND_WINDOW(label);
  // A window manager gives the focus only to a mapped, unminimised window.
  if (w.visible && !w.minimized) w.focused = true;
  w.calls.push_back("focus");
  return {};
}

base::Status HeadlessShell::unminimize_window(std::string_view label) {
  TARVIK_FIND_WINDOW(label);
  w.minimized = false;
  w.calls.push_back("unminimize");
  return {};
}

void HeadlessShell::close_locked_and_notify(std::unique_lock<std::mutex>& lock, std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  it->second.model.calls.push_back("close");
  std::vector<std::function<void(const WindowEvent&)>> handlers = it->second.handlers;
  const std::string name(label);
  bool destroyed = false;
  if (it->second.model.spec.hide_on_close) {
    it->second.model.visible = false;
    it->second.model.focused = false;
  } else {
    windows_.erase(it);
    destroyed = true;
  }
  lock.unlock();
  for (auto& h : handlers) h(WindowEvent{WindowEventKind::close_requested, name});
  if (destroyed)
    for (auto& h : handlers) h(WindowEvent{WindowEventKind::destroyed, name});
  lock.lock();
}

base::Status HeadlessShell::close_window(std::string_view label) {
  std::unique_lock lock(mu_);
  if (!windows_.count(label)) return base::fail("no window with this label");
  close_locked_and_notify(lock, label);
  return {};
}

bool HeadlessShell::request_close_by_user(std::string_view label) {
  std::unique_lock lock(mu_);
  if (!windows_.count(label)) return false;
  close_locked_and_notify(lock, label);
  return true;
}

base::Status HeadlessShell::set_window_title(std::string_view label, std::string title) {
  TARVIK_FIND_WINDOW(label);
  w.title = std::move(title);
  w.calls.push_back("title");
  return {};
}

base::Result<PhysicalSize> HeadlessShell::window_inner_size(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return base::fail("no window with this label");
  const WindowModel& w = it->second.model;
  return PhysicalSize{static_cast<std::uint32_t>(std::lround(w.width * w.scale)),
                      static_cast<std::uint32_t>(std::lround(w.height * w.scale))};
}

base::Result<double> HeadlessShell::window_scale_factor(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return base::fail("no window with this label");
  return it->second.model.scale;
}

base::Status HeadlessShell::set_window_inner_size(std::string_view label, double width, double height) {
  TARVIK_FIND_WINDOW(label);
  w.width = width;
  w.height = height;
  w.calls.push_back("size");
  return {};
}

base::Result<WindowPosition> HeadlessShell::window_position(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return base::fail("no window with this label");
  return it->second.model.position;
}

base::Status HeadlessShell::set_window_position(std::string_view label, double x, double y) {
  TARVIK_FIND_WINDOW(label);
  w.position = WindowPosition{x, y};
  w.calls.push_back("position");
  return {};
}

base::Status HeadlessShell::set_window_theme(std::string_view label, WindowTheme theme) {
  TARVIK_FIND_WINDOW(label);
  w.theme = theme;
  w.calls.push_back("theme");
  return {};
}

base::Status HeadlessShell::on_window_event(std::string_view label, std::function<void(const WindowEvent&)> handler) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return base::fail("no window with this label");
  it->second.handlers.push_back(std::move(handler));
  return {};
}

void HeadlessShell::emit_to(std::string_view label, std::string_view event, const base::Json& payload) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  it->second.model.emitted.emplace_back(std::string(event), payload);
}

void HeadlessShell::set_page_load_handler(std::function<void(std::string_view, PageLoadKind)> handler) {
  std::lock_guard lock(mu_);
  page_load_handler_ = std::move(handler);
}

void HeadlessShell::set_process_failure_handler(std::function<void(const ProcessFailure&)> handler) {
  std::lock_guard lock(mu_);
  process_failure_handler_ = std::move(handler);
}

std::optional<HeadlessShell::WindowModel> HeadlessShell::window(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.model;
}

std::size_t HeadlessShell::windows_created() const {
  std::lock_guard lock(mu_);
  return windows_created_;
}

AppMenu HeadlessShell::app_menu() const {
  std::lock_guard lock(mu_);
  return app_menu_;
}

bool HeadlessShell::minimize_by_user(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  it->second.model.minimized = true;
  it->second.model.focused = false;
  return true;
}

bool HeadlessShell::resize_by_user(std::string_view label, double physical_width, double physical_height) {
  std::vector<std::function<void(const WindowEvent&)>> handlers;
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    WindowModel& w = it->second.model;
    w.width = physical_width / w.scale;
    w.height = physical_height / w.scale;
    handlers = it->second.handlers;
  }
  for (auto& h : handlers) h(WindowEvent{WindowEventKind::resized, std::string(label)});
  return true;
}

bool HeadlessShell::move_by_user(std::string_view label, double x, double y) {
  std::vector<std::function<void(const WindowEvent&)>> handlers;
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    it->second.model.position = WindowPosition{x, y};
    handlers = it->second.handlers;
  }
  for (auto& h : handlers) h(WindowEvent{WindowEventKind::moved, std::string(label)});
  return true;
}

bool HeadlessShell::set_scale_factor(std::string_view label, double scale) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  it->second.model.scale = scale;
  return true;
}

bool HeadlessShell::load_page(std::string_view label) {
  std::function<void(std::string_view, PageLoadKind)> handler;
  {
    std::lock_guard lock(mu_);
    if (!windows_.count(label)) return false;
    handler = page_load_handler_;
  }
  if (handler) {
    handler(label, PageLoadKind::started);
    handler(label, PageLoadKind::finished);
  }
  return true;
}

bool HeadlessShell::fail_process(std::string_view label, int kind) {
  std::function<void(const ProcessFailure&)> handler;
  {
    std::lock_guard lock(mu_);
    if (!windows_.count(label)) return false;
    handler = process_failure_handler_;
  }
  if (handler) handler(ProcessFailure{std::string(label), kind});
  return true;
}

void HeadlessShell::fail_next_window_creation(std::string error) {
  std::lock_guard lock(mu_);
  fail_next_window_ = std::move(error);
}

}  // namespace platform::shell
