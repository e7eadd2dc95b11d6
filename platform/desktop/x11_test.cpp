// The X11 sources against a real X server (a private Xvfb).
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/clipboard_source.h"
#include "platform/desktop/testing.h"
#include "platform/idle_source.h"
#include "platform/window_system.h"

namespace platform::desktop {
namespace {

using testing::Child;
using testing::eventually;

class X11Sources : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::Xvfb::available()) GTEST_SKIP() << "no Xvfb";
    xvfb_ = std::make_unique<testing::Xvfb>();
    ASSERT_TRUE(xvfb_->running());
  }
  std::unique_ptr<testing::Xvfb> xvfb_;
};

TEST_F(X11Sources, WindowsForegroundAndWakeUps) {
  const auto own = static_cast<std::uint32_t>(::getpid());
  auto ws = open_window_system(own);
  ASSERT_TRUE(ws) << ws.error().message;
  WindowSystem& w = **ws;
  EXPECT_TRUE(w.window_pids().empty());
  EXPECT_EQ(w.foreground_pid(), std::nullopt);
  ASSERT_GE(w.change_fd(), 0);

  Child client({testing::cursor_client_path()});
  ASSERT_TRUE(client.read_line().value_or("").starts_with("ready "));
  const auto pid = static_cast<std::uint32_t>(client.pid());
  EXPECT_TRUE(eventually([&] { return w.window_pids().contains(pid); }));
  EXPECT_TRUE(eventually([&] { return w.take_changes(); }));  // the map woke the observer

  ASSERT_TRUE(client.command("activate"));
  EXPECT_TRUE(eventually([&] { return w.foreground_pid() == pid; }));
  EXPECT_TRUE(eventually([&] { return w.take_changes(); }));

  ASSERT_TRUE(client.command("transient"));  // an owned window is no top-level app window
  EXPECT_TRUE(eventually([&] { return !w.window_pids().contains(pid); }));
}

TEST_F(X11Sources, UnmappedWindowsAndTheAgentsOwnAreLeftOut) {
  auto ws = open_window_system(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(ws);
  Child client({testing::cursor_client_path()});
  ASSERT_TRUE(client.read_line().value_or("").starts_with("ready "));
  const auto pid = static_cast<std::uint32_t>(client.pid());
  ASSERT_TRUE(eventually([&] { return (*ws)->window_pids().contains(pid); }));
  ASSERT_TRUE(client.command("unmap"));
  EXPECT_TRUE(eventually([&] { return !(*ws)->window_pids().contains(pid); }));

  // The same client seen by a window system that takes it for the agent itself.
  ASSERT_TRUE(client.command("map"));
  ASSERT_TRUE(client.command("activate"));
  auto as_agent = open_window_system(pid);
  ASSERT_TRUE(as_agent);
  EXPECT_TRUE(eventually([&] { return (*ws)->window_pids().contains(pid); }));
  EXPECT_TRUE((*as_agent)->window_pids().empty());
  EXPECT_EQ((*as_agent)->foreground_pid(), std::nullopt);
}

TEST_F(X11Sources, ClipboardOwnerChangesRaiseTheSequence) {
  auto clip = open_clipboard_source();
  ASSERT_TRUE(clip) << clip.error().message;
  const std::uint32_t first = (*clip)->sequence();
  EXPECT_EQ(first, 1u);
  Child client({testing::cursor_client_path()});
  ASSERT_TRUE(client.read_line().value_or("").starts_with("ready "));
  ASSERT_TRUE(client.command("own-clipboard"));
  EXPECT_TRUE(eventually([&] { return (*clip)->sequence() > first; }));
}

TEST_F(X11Sources, IdleTimeFromTheScreenSaverExtension) {
  auto idle = open_idle_source();
  ASSERT_TRUE(idle) << idle.error().message;
  auto ticks = (*idle)->read();
  ASSERT_TRUE(ticks);
  EXPECT_LT(idle_ms(*ticks), 24u * 3600u * 1000u);
}

TEST(X11Absent, NoDisplayOrAWaylandSessionGivesNone) {
  const char* saved = std::getenv("DISPLAY");
  const std::string keep = saved ? saved : "";
  ::unsetenv("DISPLAY");
  EXPECT_FALSE(open_window_system(1));
  EXPECT_FALSE(open_clipboard_source());
  ::setenv("DISPLAY", ":1", 1);
  ::setenv("XDG_SESSION_TYPE", "wayland", 1);
  auto w = open_window_system(1);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message, "a wayland session tells no client its windows");
  ::unsetenv("XDG_SESSION_TYPE");
  if (saved) {
    ::setenv("DISPLAY", keep.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

TEST(IdleTicks, UnsignedDifference) {
  EXPECT_EQ(idle_ms({100, 70'100}), 70'000u);
  EXPECT_EQ(idle_ms({0xFFFF'FFF0u, 0x10u}), 0x20u);
  EXPECT_EQ(idle_ms({5, 5}), 0u);
}

}  // namespace
}  // namespace platform::desktop
