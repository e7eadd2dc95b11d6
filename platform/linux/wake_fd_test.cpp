#include "platform/wake_fd.h"

#include <poll.h>
#include <sys/socket.h>

#include <thread>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(WakeFd, SignalEndsAWaitAndStaysSet) {
  auto wake = WakeFd::create();
  ASSERT_TRUE(wake);
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  EXPECT_FALSE(wake->signalled());
  // Nothing readable: the wait times out with no events.
  auto r = poll_or_wake(sv[0], POLLIN, *wake, 10);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0);
  // A signal from another thread ends a wait without limit.
  std::thread t([&] { wake->signal(); });
  r = poll_or_wake(sv[0], POLLIN, *wake, -1);
  t.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0);
  EXPECT_TRUE(wake->signalled());
  wake->signal();  // signalling twice is harmless
  EXPECT_TRUE(wake->signalled());
  ::close(sv[0]);
  ::close(sv[1]);
}

TEST(WakeFd, ReadableDescriptorIsReported) {
  auto wake = WakeFd::create();
  ASSERT_TRUE(wake);
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  ASSERT_EQ(::write(sv[1], "x", 1), 1);
  auto r = poll_or_wake(sv[0], POLLIN, *wake, -1);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r & POLLIN);
  ::close(sv[0]);
  ::close(sv[1]);
}

}  // namespace
}  // namespace platform
