#include "platform/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::TempDir;
namespace pipe = platform::pipe;

pipe::SidBytes me() { return platform::windows::util::current_user_sid().value(); }

// Reads from `fd` until a line feed, the peer's end or 2 s; what arrived.
std::string read_line(int fd) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + 2s;
  char buf[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    if (got.find('\n') != std::string::npos) break;
  }
  return got;
}

// A server on its own thread: accepts one client and reads one line from it.
struct LineServer {
  platform::UniqueFd listener;
  std::thread thread;
  std::string got;
  std::optional<pipe::PeerCredentials> peer;

  explicit LineServer(const fs::path& path) : listener(pipe::listen_hook_socket(path).value()) {
    thread = std::thread([this] {
      auto c = pipe::accept_client(listener.get(), 2000ms);
      if (!c || !*c) return;
      peer = (*c)->peer;
      got = read_line((*c)->fd.get());
    });
  }
  ~LineServer() {
    if (thread.joinable()) thread.join();
  }
  void join() { thread.join(); }
};

TEST(HookPipePath, RuntimeFolderAndPerUserName) {
  EXPECT_EQ(pipe::hook_pipe_path("/run/user/1000", "ai.welvi.tarvik-desktop-S-1-22-1-1000"),
            fs::path("/run/user/1000/ai.welvi.tarvik-desktop-S-1-22-1-1000.hooks"));
}

TEST(WriteFrame, ReachesASameUserServer) {
  TempDir dir;
  const fs::path sock = dir.path() / "a.hooks";
  LineServer server(sock);
  const std::string line = "{\"at_ms\":1,\"record\":{},\"runtime\":\"x\",\"v\":1}\n";
  auto r = pipe::write_frame_before_deadline(sock, me(), line, 500ms);
  server.join();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(server.got, line);
  ASSERT_TRUE(server.peer);
  EXPECT_EQ(server.peer->uid, ::geteuid());
  EXPECT_EQ(server.peer->pid, ::getpid());
  EXPECT_TRUE(server.peer->user == me());
  EXPECT_EQ(platform::testing::mode_of(sock), 0600u);
}

TEST(WriteFrame, LongLineArrivesWhole) {
  TempDir dir;
  const fs::path sock = dir.path() / "a.hooks";
  LineServer server(sock);
  const std::string line = std::string(16383, 'x') + "\n";
  auto r = pipe::write_frame_before_deadline(sock, me(), line, 2000ms);
  server.join();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(server.got, line);
}

TEST(WriteFrame, FailsAtOnceWithoutAListeningServer) {
  TempDir dir;
  // No socket file.
  auto r = pipe::write_frame_before_deadline(dir.path() / "none.hooks", me(), "x\n", 30ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code, ENOENT);
  // A socket file that nobody listens on any more.
  const fs::path stale = dir.path() / "stale.hooks";
  { auto l = pipe::listen_hook_socket(stale).value(); }
  r = pipe::write_frame_before_deadline(stale, me(), "x\n", 30ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code, ECONNREFUSED);
}

TEST(WriteFrame, FailsAtOnceWhenTheBacklogIsFull) {
  TempDir dir;
  const fs::path sock = dir.path() / "full.hooks";
  auto listener = pipe::listen_hook_socket(sock, 0).value();
  // One pending connection fills a backlog of 0.
  platform::UniqueFd first(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(::connect(first.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto r = pipe::write_frame_before_deadline(sock, me(), "x\n", 5000ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code, EAGAIN);
}

TEST(WriteFrame, ServerThatNeverReadsMissesTheDeadlineAndGetsNoLineFeed) {
  TempDir dir;
  const fs::path sock = dir.path() / "slow.hooks";
  auto listener = pipe::listen_hook_socket(sock).value();
  const std::string line = "{\"v\":1}\n";
  auto r = pipe::write_frame_before_deadline(sock, me(), line, 30ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the frame was not written before the deadline");
  // Read late, the line has no line feed: the server drops it as incomplete.
  auto c = pipe::accept_client(listener.get(), 1000ms).value();
  ASSERT_TRUE(c);
  EXPECT_EQ(read_line(c->fd.get()), "{\"v\":1}");
}

TEST(WriteFrame, RefusesAServerOfAnotherUser) {
  if (!platform::testing::running_as_root()) GTEST_SKIP() << "needs root to run a server as uid 65534";
  TempDir dir;
  const fs::path sock = dir.path() / "other.hooks";
  // The socket is bound here; the child drops to uid 65534 and listens, so the peer
  // credentials the client sees are the child's.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  platform::UniqueFd sfd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(::bind(sfd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string problem;
  std::thread runner([&] {
    problem = platform::testing::run_as_user(65534, [&]() -> std::string {
      if (::listen(sfd.get(), 8) != 0) return "listen failed";
      char b = 1;
      if (::write(ready[1], &b, 1) != 1) return "ready failed";
      platform::UniqueFd c(::accept(sfd.get(), nullptr, nullptr));
      if (!c) return "accept failed";
      char buf[64];
      const ssize_t n = ::read(c.get(), buf, sizeof buf);
      return n == 0 ? "" : "the client wrote " + std::to_string(n) + " bytes";
    });
  });
  char b;
  ASSERT_EQ(::read(ready[0], &b, 1), 1);
  auto r = pipe::write_frame_before_deadline(sock, me(), "secret\n", 30ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the pipe server runs as another user");
  runner.join();
  EXPECT_EQ(problem, "");
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(WriteFrame, RefusesBadNames) {
  auto r = pipe::write_frame_before_deadline(std::string("/tmp/a\0b", 8), me(), "x\n", 30ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "a NUL in the pipe name");
  EXPECT_EQ(r.error().kind, platform::ErrorKind::invalid_input);
  r = pipe::write_frame_before_deadline("/tmp/" + std::string(200, 'a'), me(), "x\n", 30ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the pipe name is too long");
}

TEST(SendToDesktop, UsesTheRuntimeFolderAndTheUsersSid) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  platform::testing::ScopedEnv env("XDG_RUNTIME_DIR", dir.path().string());
  const fs::path sock = pipe::hook_pipe_path().value();
  EXPECT_EQ(sock, dir.path() / (app_identity::per_user_object_name().value() + ".hooks"));
  EXPECT_FALSE(pipe::send_to_desktop("x\n", 30ms));
  LineServer server(sock);
  EXPECT_TRUE(pipe::send_to_desktop("hello\n", 500ms));
  server.join();
  EXPECT_EQ(server.got, "hello\n");
}

TEST(ListenHookSocket, ReplacesOnlyStaleSockets) {
  TempDir dir;
  const fs::path sock = dir.path() / "s.hooks";
  {
    auto live = pipe::listen_hook_socket(sock).value();
    auto second = pipe::listen_hook_socket(sock);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().is_already_exists());
    EXPECT_EQ(second.error().message, "another server listens on " + sock.string());
  }
  // The first server ended; its socket file stayed and is replaced.
  ASSERT_TRUE(fs::exists(fs::symlink_status(sock)));
  auto again = pipe::listen_hook_socket(sock);
  ASSERT_TRUE(again) << again.error().message;

  const fs::path file = dir.path() / "plain.hooks";
  std::ofstream(file) << "data";
  auto r = pipe::listen_hook_socket(file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, file.string() + " exists and is not a socket");
  EXPECT_TRUE(fs::is_regular_file(file));
}

// A socket path longer than a socket address holds (the runtime folder below a long home
// folder) is bound and reached through its folder's descriptor: the same file, with the
// same stale-socket rules and mode as a short one.
TEST(ListenHookSocket, PathsLongerThanASocketAddress) {
  TempDir dir;
  fs::path deep = dir.path();
  while (deep.native().size() < 110) deep /= std::string(30, 'h');
  fs::create_directories(deep);
  const fs::path sock = deep / "ai.welvi.tarvik-desktop-S-1-22-1-4294967295.hooks";
  ASSERT_GE(sock.native().size(), sizeof(sockaddr_un{}.sun_path));
  {
    LineServer server(sock);
    struct stat st {};
    ASSERT_EQ(::lstat(sock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto r = pipe::write_frame_before_deadline(sock, me(), "long\n", 500ms);
    server.join();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(server.got, "long\n");
    auto second = pipe::listen_hook_socket(sock);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "another server listens on " + sock.string());
  }
  auto again = pipe::listen_hook_socket(sock);
  ASSERT_TRUE(again) << again.error().message;

  // The address: the path itself when it fits, else the folder's descriptor.
  struct Case {
    fs::path path;
    std::string error;  // empty: an address
  };
  for (const Case& c : {Case{dir.path() / "s.hooks", ""}, Case{sock, ""},
                        Case{deep / std::string(100, 'n'), "the pipe name is too long"},
                        Case{dir.path() / "missing" / std::string(120, 'm') / "s",
                             "no such file or directory (os error 2)"}}) {
    auto a = pipe::socket_address(c.path);
    if (!c.error.empty()) {
      ASSERT_FALSE(a) << c.path;
      EXPECT_EQ(a.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(a) << a.error().message;
    const std::string sun = reinterpret_cast<const sockaddr_un*>(a->get())->sun_path;
    struct stat via {}, direct {};
    if (c.path.native().size() < sizeof(sockaddr_un{}.sun_path)) {
      EXPECT_EQ(sun, c.path.native());
      EXPECT_EQ(a->at_fd(), AT_FDCWD);
    } else {
      EXPECT_TRUE(sun.starts_with("/proc/self/fd/")) << sun;
      EXPECT_EQ(std::string(a->at_name()), c.path.filename().native());
      ASSERT_EQ(::fstatat(a->at_fd(), a->at_name(), &via, AT_SYMLINK_NOFOLLOW), 0);
      ASSERT_EQ(::lstat(c.path.c_str(), &direct), 0);
      EXPECT_EQ(via.st_ino, direct.st_ino);
    }
  }
}

// Without a time limit the wait ends only by a client or by the wake, whichever comes;
// a wake signalled before the wait ends it at once, and a pending client is still taken
// by the next wait that is not woken.
TEST(AcceptClient, WaitWithoutLimitEndsByAClientOrTheWake) {
  enum class Ends { client, wake_before, wake_during };
  for (Ends ends : {Ends::client, Ends::wake_before, Ends::wake_during}) {
    SCOPED_TRACE(static_cast<int>(ends));
    TempDir dir;
    const fs::path sock = dir.path() / "w.hooks";
    auto l = pipe::listen_hook_socket(sock).value();
    auto wake = platform::WakeFd::create().value();
    if (ends == Ends::wake_before) wake.signal();
    std::thread other([&] {
      std::this_thread::sleep_for(20ms);
      if (ends == Ends::client) {
        const std::string line = "{}\n";
        (void)pipe::write_frame_before_deadline(sock, me(), line, 2000ms);
      } else if (ends == Ends::wake_during) {
        wake.signal();
      }
    });
    auto c = pipe::accept_client(l.get(), wake);
    ASSERT_TRUE(c) << c.error().message;
    if (ends == Ends::client) {
      ASSERT_TRUE(*c);
      EXPECT_EQ((*c)->peer.uid, ::geteuid());
      EXPECT_EQ(read_line((*c)->fd.get()), "{}\n");
    } else {
      EXPECT_FALSE(*c);
      EXPECT_TRUE(wake.signalled());
    }
    other.join();
  }
}

TEST(AcceptClient, TimesOutWithoutAClient) {
  TempDir dir;
  auto l = pipe::listen_hook_socket(dir.path() / "t.hooks").value();
  auto c = pipe::accept_client(l.get(), 10ms);
  ASSERT_TRUE(c);
  EXPECT_FALSE(*c);
}

}  // namespace
