#include "platform/fd_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace platform {
namespace {

TEST(WriteAll, WritesEverythingThroughAPipeAndReportsAClosedReader) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const std::string bytes(200'000, 'x');  // more than a pipe holds: the writes come in parts
  std::string got;
  std::thread reader([&] {
    char buf[8192];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  });
  ASSERT_TRUE(write_all(fds[1], bytes));
  ::close(fds[1]);
  reader.join();
  EXPECT_EQ(got, bytes);

  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  const auto r = write_all(fds[1], "x");
  ::sigaction(SIGPIPE, &old, nullptr);
  ::close(fds[1]);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code, EPIPE);
  EXPECT_TRUE(write_all(-1, ""));  // nothing to write: no call at all
}

}  // namespace
}  // namespace platform
