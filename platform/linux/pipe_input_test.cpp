#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/pipe.h"

namespace {

using namespace std::chrono_literals;
namespace pipe = platform::pipe;

// Writes `total` bytes of 'x' into a pipe from a thread; reports how many bytes the
// writer got into the pipe and the errno that stopped it (0 when all went in).
struct Writer {
  int fds[2];
  std::thread thread;
  std::size_t written = 0;
  int error = 0;

  Writer(std::size_t total, bool keep_open = false) {
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    thread = std::thread([this, total, keep_open] {
      const std::string chunk(65536, 'x');
      while (written < total) {
        const ssize_t n = ::write(fds[1], chunk.data(), std::min(chunk.size(), total - written));
        if (n < 0) {
          error = errno;
          break;
        }
        written += static_cast<std::size_t>(n);
      }
      if (!keep_open) ::close(fds[1]);
    });
  }
  ~Writer() {
    if (thread.joinable()) thread.join();
    ::close(fds[0]);
  }
};

TEST(ReadBounded, SmallInputAndTheExactLimit) {
  {
    Writer w(10);
    auto r = pipe::read_bounded(w.fds[0], 4194304, 100ms);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bytes.size(), 10u);
    EXPECT_FALSE(r->cut);
  }
  {
    Writer w(4194304);
    auto r = pipe::read_bounded(w.fds[0], 4194304, 100ms);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bytes.size(), 4194304u);
    EXPECT_FALSE(r->cut);
  }
}

TEST(ReadBounded, MoreThanTheLimitIsDrainedNotKept) {
  std::signal(SIGPIPE, SIG_IGN);
  Writer w(6 * 1048576);
  auto r = pipe::read_bounded(w.fds[0], 4194304, 2000ms);
  w.thread.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bytes.size(), 4194304u);
  EXPECT_TRUE(r->cut);
  // The writer met no broken pipe.
  EXPECT_EQ(w.error, 0);
  EXPECT_EQ(w.written, 6u * 1048576);
}

TEST(ReadBounded, DrainEndsWhenTheWriterStaysSilent) {
  Writer w(4194304 + 100, /*keep_open=*/true);
  auto r = pipe::read_bounded(w.fds[0], 4194304, 20ms);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bytes.size(), 4194304u);
  EXPECT_TRUE(r->cut);
  w.thread.join();
  ::close(w.fds[1]);
}

}  // namespace
