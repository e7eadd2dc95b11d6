// The X11 side of the desktop sources: window system, idle time and clipboard owner
// changes, each over a connection of its own to $DISPLAY (the sources live on different
// threads, and an xcb connection's event queue belongs to whoever reads it).
#include <time.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/clipboard_source.h"
#include "platform/desktop/x11_connection.h"
#include "platform/idle_source.h"
#include "platform/window_system.h"

namespace platform::desktop {

namespace x11 {

bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (type != nullptr && std::strcmp(type, "wayland") == 0) || (wayland != nullptr && *wayland != '\0');
}

Result<Connection> Connection::open() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return fail(ErrorKind::not_found, "no display");
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (c == nullptr || xcb_connection_has_error(c) != 0) {
    if (c != nullptr) xcb_disconnect(c);
    return fail(ErrorKind::other, "the display could not be opened");
  }
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) {
    xcb_disconnect(c);
    return fail(ErrorKind::other, "the display has no screen");
  }
  Connection out;
  out.conn_.reset(c);
  out.root_ = it.data->root;
  return out;
}

bool Connection::broken() const { return conn_ == nullptr || xcb_connection_has_error(conn_.get()) != 0; }

xcb_atom_t Connection::atom(const char* name) {
  xcb_intern_atom_cookie_t ck = xcb_intern_atom(conn_.get(), 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(xcb_intern_atom_reply(conn_.get(), ck, nullptr),
                                                                    &std::free);
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::optional<std::vector<std::uint32_t>> Connection::cardinals(xcb_window_t window, xcb_atom_t property,
                                                                xcb_atom_t type) {
  if (property == XCB_ATOM_NONE) return std::nullopt;
  xcb_get_property_cookie_t ck = xcb_get_property(conn_.get(), 0, window, property, type, 0, 65536);
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(xcb_get_property_reply(conn_.get(), ck, nullptr),
                                                                     &std::free);
  if (!r || r->type != type || r->format != 32) return std::nullopt;
  const int n = xcb_get_property_value_length(r.get()) / 4;
  const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
  return std::vector<std::uint32_t>(v, v + n);
}

}  // namespace x11

namespace {

using x11::Connection;

class X11WindowSystem final : public WindowSystem {
 public:
  X11WindowSystem(Connection conn, std::uint32_t own_pid) : x_(std::move(conn)), own_pid_(own_pid) {
    active_ = x_.atom("_NET_ACTIVE_WINDOW");
    client_list_ = x_.atom("_NET_CLIENT_LIST");
    wm_pid_ = x_.atom("_NET_WM_PID");
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x_.get(), x_.root(), XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x_.get());
    last_foreground_ = foreground_pid();
  }

  std::optional<std::uint32_t> foreground_pid() override {
    if (x_.broken()) return std::nullopt;
    auto active = x_.cardinals(x_.root(), active_, XCB_ATOM_WINDOW);
    if (!active || active->empty() || (*active)[0] == XCB_WINDOW_NONE) return std::nullopt;
    auto pid = window_pid((*active)[0]);
    if (!pid || *pid == own_pid_) return std::nullopt;
    return pid;
  }

  std::set<std::uint32_t> window_pids() override {
    std::set<std::uint32_t> out;
    if (x_.broken()) return out;
    std::vector<xcb_window_t> windows;
    if (auto list = x_.cardinals(x_.root(), client_list_, XCB_ATOM_WINDOW)) {
      windows.assign(list->begin(), list->end());
    } else {
      windows = viewable_root_children();
    }
    for (xcb_window_t w : windows) {
      if (owned(w)) continue;
      auto pid = window_pid(w);
      if (pid && *pid != 0 && *pid != own_pid_) out.insert(*pid);
    }
    return out;
  }

  int change_fd() override { return x_.broken() ? -1 : xcb_get_file_descriptor(x_.get()); }

  bool take_changes() override {
    bool relevant = false;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(x_.get())) {
      const std::uint8_t type = ev->response_type & 0x7F;
      if (type == XCB_PROPERTY_NOTIFY) {
        const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(ev);
        if (p->window == x_.root() && p->atom == active_) {
          const auto now = foreground_pid();
          if (now != last_foreground_ && now) relevant = true;
          last_foreground_ = now;
        } else if (p->window == x_.root() && p->atom == client_list_) {
          relevant = true;
        }
      } else if (type == XCB_MAP_NOTIFY || type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY ||
                 type == XCB_REPARENT_NOTIFY) {
        relevant = true;
      }
      std::free(ev);
    }
    return relevant;
  }

 private:
  std::optional<std::uint32_t> window_pid(xcb_window_t w) {
    auto v = x_.cardinals(w, wm_pid_, XCB_ATOM_CARDINAL);
    if (!v || v->empty()) return std::nullopt;
    return (*v)[0];
  }

  bool owned(xcb_window_t w) {
    auto v = x_.cardinals(w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
    return v && !v->empty() && (*v)[0] != XCB_WINDOW_NONE;
  }

  std::vector<xcb_window_t> viewable_root_children() {
    std::vector<xcb_window_t> out;
    xcb_query_tree_cookie_t ck = xcb_query_tree(x_.get(), x_.root());
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(xcb_query_tree_reply(x_.get(), ck, nullptr),
                                                                       &std::free);
    if (!tree) return out;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    cookies.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) cookies.push_back(xcb_get_window_attributes(x_.get(), children[i]));
    for (int i = 0; i < n; ++i) {
      std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> a(
          xcb_get_window_attributes_reply(x_.get(), cookies[static_cast<std::size_t>(i)], nullptr), &std::free);
      if (a && a->map_state == XCB_MAP_STATE_VIEWABLE && !a->override_redirect) out.push_back(children[i]);
    }
    return out;
  }

  Connection x_;
  std::uint32_t own_pid_;
  xcb_atom_t active_ = XCB_ATOM_NONE, client_list_ = XCB_ATOM_NONE, wm_pid_ = XCB_ATOM_NONE;
  std::optional<std::uint32_t> last_foreground_;
};

std::uint32_t monotonic_tick() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                    static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u);
}

class X11IdleSource final : public IdleSource {
 public:
  explicit X11IdleSource(Connection conn) : x_(std::move(conn)) {}
  std::optional<InputTicks> read() override {
    if (x_.broken()) return std::nullopt;
    auto ck = xcb_screensaver_query_info(x_.get(), x_.root());
    std::unique_ptr<xcb_screensaver_query_info_reply_t, decltype(&std::free)> r(
        xcb_screensaver_query_info_reply(x_.get(), ck, nullptr), &std::free);
    if (!r) return std::nullopt;
    const std::uint32_t now = monotonic_tick();
    return InputTicks{now - r->ms_since_user_input, now};
  }

 private:
  Connection x_;
};

class X11ClipboardSource final : public ClipboardSource {
 public:
  X11ClipboardSource(Connection conn, std::uint8_t first_event) : x_(std::move(conn)), first_event_(first_event) {}
  std::uint32_t sequence() override {
    if (x_.broken()) return 0;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(x_.get())) {
      if ((ev->response_type & 0x7F) == first_event_ + XCB_XFIXES_SELECTION_NOTIFY) ++changes_;
      std::free(ev);
    }
    if (x_.broken()) return 0;
    return 1 + changes_;
  }

 private:
  Connection x_;
  std::uint8_t first_event_;
  std::uint32_t changes_ = 0;
};

}  // namespace

Result<std::unique_ptr<WindowSystem>> open_window_system(std::uint32_t own_pid) {
  if (x11::wayland_session()) return fail(ErrorKind::not_found, "a wayland session tells no client its windows");
  auto conn = Connection::open();
  if (!conn) return std::unexpected(conn.error());
  return std::make_unique<X11WindowSystem>(std::move(*conn), own_pid);
}

namespace x11 {

Result<std::unique_ptr<IdleSource>> open_idle_source() {
  if (wayland_session()) return fail(ErrorKind::not_found, "a wayland session");
  auto conn = Connection::open();
  if (!conn) return std::unexpected(conn.error());
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn->get(), &xcb_screensaver_id);
  if (ext == nullptr || !ext->present) return fail(ErrorKind::not_found, "the display has no screen saver extension");
  return std::make_unique<X11IdleSource>(std::move(*conn));
}

}  // namespace x11

Result<std::unique_ptr<ClipboardSource>> open_clipboard_source() {
  if (x11::wayland_session()) return fail(ErrorKind::not_found, "a wayland session");
  auto conn = Connection::open();
  if (!conn) return std::unexpected(conn.error());
  xcb_connection_t* c = conn->get();
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (ext == nullptr || !ext->present) return fail(ErrorKind::not_found, "the display has no xfixes extension");
  auto vck = xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION);
  std::free(xcb_xfixes_query_version_reply(c, vck, nullptr));
  const xcb_atom_t clipboard = conn->atom("CLIPBOARD");
  if (clipboard == XCB_ATOM_NONE) return fail(ErrorKind::other, "no clipboard atom");
  xcb_xfixes_select_selection_input(c, conn->root(), clipboard,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  xcb_flush(c);
  if (conn->broken()) return fail(ErrorKind::other, "the display connection broke");
  const std::uint8_t first = ext->first_event;
  return std::make_unique<X11ClipboardSource>(std::move(*conn), first);
}

}  // namespace platform::desktop
