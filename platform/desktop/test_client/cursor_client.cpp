// A small X11 client for the tests of the desktop sources and the sensors, built under the
// name `cursor`: it maps a top-level window that carries _NET_WM_PID and then follows
// commands on standard input, one a line:
//   unmap / map      hides or shows its window
//   activate         sets the root's _NET_ACTIVE_WINDOW to its window
//   own-clipboard    takes the CLIPBOARD selection
//   transient        marks its window as owned (WM_TRANSIENT_FOR the root)
// It answers "ready <window>" once mapped and "ok" after each command, and ends at the end
// of its input.
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto ck = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, ck, nullptr);
  xcb_atom_t a = r ? r->atom : 0;
  std::free(r);
  return a;
}

void sync(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

}  // namespace

int main() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 2;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_map_window(c, w);
  sync(c);
  std::cout << "ready " << w << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "unmap") {
      xcb_unmap_window(c, w);
    } else if (line == "map") {
      xcb_map_window(c, w);
    } else if (line == "activate") {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32,
                          1, &w);
    } else if (line == "own-clipboard") {
      xcb_set_selection_owner(c, w, atom(c, "CLIPBOARD"), XCB_CURRENT_TIME);
    } else if (line == "transient") {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                          &screen->root);
    }
    sync(c);
    std::cout << "ok" << std::endl;
  }
  xcb_disconnect(c);
  return 0;
}
