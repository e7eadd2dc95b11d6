#include "app/ui/instance/instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace instance {
namespace {

using Links = std::vector<std::string>;

TEST(DeepLinkInstance, Messages) {
  EXPECT_EQ(encode(ShowMain{}), "\"show\"");
  EXPECT_EQ(encode(Links{"morvenet://settings/updates"}), R"(["morvenet://settings/updates"])");
  const std::pair<const char*, std::optional<Request>> cases[] = {
      {"\"show\"", Request{ShowMain{}}},
      {R"(["morvenet://settings","morvenet://settings/updates"])",
       Request{Links{"morvenet://settings", "morvenet://settings/updates"}}},
      {"[]", Request{Links{}}},
      {"\"hide\"", std::nullopt},
      {"[1]", std::nullopt},
      {"{}", std::nullopt},
      {"[\"a\"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(decode(text), want) << text;
  EXPECT_EQ(socket_path("/run/user/1000", "S-1-22-1-1000"),
            "/run/user/1000/ai.welvi.tarvik-desktop-S-1-22-1-1000.instance");
}

class DeepLinkInstanceSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("instance-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::all);
    path = socket_path(dir, "S-1-22-1-" + std::to_string(::getuid()));
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir, path;
};

TEST_F(DeepLinkInstanceSocket, LinksAndShowReachTheAgent) {
  auto server = Server::listen(path, ::getuid());
  ASSERT_TRUE(server) << server.error().message;
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<Request> got;
  std::thread t([&] {
    for (int i = 0; i < 2; ++i)
      while (!server->serve_one(std::chrono::milliseconds(30000), std::chrono::milliseconds(30000),
                                [&](const Request& r) { got.push_back(r); })) {
      }
  });
  EXPECT_TRUE(send(path, Links{"morvenet://settings/updates"}, std::chrono::milliseconds(30000)));
  EXPECT_TRUE(send(path, ShowMain{}, std::chrono::milliseconds(30000)));
  t.join();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], Request{Links{"morvenet://settings/updates"}});
  EXPECT_EQ(got[1], Request{ShowMain{}});
}

TEST_F(DeepLinkInstanceSocket, NobodyListening) {
  auto st = send(path, ShowMain{}, std::chrono::milliseconds(1000));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "no running agent listens on the instance socket");
}

TEST_F(DeepLinkInstanceSocket, OversizedAndUnfinishedMessagesAreRefused) {
  auto server = Server::listen(path, ::getuid());
  ASSERT_TRUE(server);
  bool handled = false;
  auto raw_client = [&](std::string bytes, bool close_side) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::thread writer([fd, bytes = std::move(bytes), close_side] {
      (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (close_side) ::shutdown(fd, SHUT_WR);
    });
    while (!server->serve_one(std::chrono::milliseconds(30000), std::chrono::milliseconds(300),
                              [&](const Request&) { handled = true; })) {
    }
    char buf[16] = {};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    writer.join();
    ::close(fd);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  };
  std::string big = "[\"" + std::string(kMaxMessage, 'x') + "\"]";
  EXPECT_EQ(raw_client(big, true), "refused");
  EXPECT_EQ(raw_client("[\"morvenet://settings\"", false), "refused");  // never finished: the deadline ends it
  EXPECT_FALSE(handled);
}

TEST_F(DeepLinkInstanceSocket, APeerOfAnotherUidIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to start a peer of uid 65534";
  auto server = Server::listen(path, ::getuid());
  ASSERT_TRUE(server);
  auto peer = [&]() {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
      auto st = send(path, ShowMain{}, std::chrono::milliseconds(30000));
      if (st) _exit(0);
      if (st.error().message == "the running agent refused the request") _exit(1);
      _exit(st.error().message == "no running agent listens on the instance socket" ? 2 : 4);
    }
    return pid;
  };
  // Mode 0600 keeps it out already.
  pid_t pid = peer();
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 2);
  // With the mode opened, the peer check refuses it.
  std::filesystem::permissions(path, std::filesystem::perms::all);
  bool handled = false;
  pid = peer();
  while (!server->serve_one(std::chrono::milliseconds(30000), std::chrono::milliseconds(30000),
                            [&](const Request&) { handled = true; })) {
  }
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_FALSE(handled);
}


// A client that connects and sends nothing (or part of a message) until it is closed.
platform::UniqueFd idle_client(const std::filesystem::path& path, std::string_view first_bytes = {}) {
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  if (!first_bytes.empty()) (void)::send(fd.get(), first_bytes.data(), first_bytes.size(), MSG_NOSIGNAL);
  return fd;
}

std::string answer_of(int fd) {
  char buf[16] = {};
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// The serving loop on a thread of its own, stopped and joined at the end.
struct Serving {
  explicit Serving(Server& server, std::chrono::milliseconds deadline = std::chrono::minutes(10))
      : stop(std::move(*platform::WakeFd::create())) {
    thread = std::thread([&server, this, deadline] {
      result = server.serve(stop, deadline, [this](const Request& r) {
        {
          std::lock_guard lock(mu);
          got.push_back(r);
        }
        cv.notify_all();
      });
    });
  }
  ~Serving() {
    stop.signal();
    thread.join();
    EXPECT_TRUE(result) << result.error().message;
  }
  // The first `n` requests handed on (the answer goes out before the handler runs).
  std::vector<Request> requests(std::size_t n) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return got.size() >= n; });
    return got;
  }
  platform::WakeFd stop;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Request> got;
  base::Status result;
  std::thread thread;
};

TEST_F(DeepLinkInstanceSocket, IdleClientsDelayNoOther) {
  // Idle clients hold their place for the whole (long) read deadline; the link that comes
  // after them is answered at once all the same. Past kMaxClients the oldest clients that
  // have sent nothing are told to come again to make room; a client whose message is
  // under way keeps its place however old it is. The first kMaxClients wait in the
  // backlog before the serving starts, so each one's first bytes are there when it is taken.
  struct Case {
    std::size_t idle;
    std::size_t shed;
  };
  for (const Case c : {Case{50, 0}, Case{kMaxClients + 6, 6}}) {
    auto server = Server::listen(path, ::getuid());
    ASSERT_TRUE(server) << server.error().message;
    std::vector<platform::UniqueFd> idle;
    // Odd ones have sent the start of a message, even ones nothing.
    auto connect_idle = [&] { idle.push_back(idle_client(path, idle.size() % 2 ? "[\"morvenet:" : "")); };
    while (idle.size() < std::min(c.idle, kMaxClients)) connect_idle();
    {
      Serving serving(*server);
      while (idle.size() < c.idle) connect_idle();
      EXPECT_TRUE(send(path, Links{"morvenet://settings/updates"}, std::chrono::milliseconds(30000))) << c.idle;
      EXPECT_EQ(serving.requests(1), std::vector<Request>{Request{Links{"morvenet://settings/updates"}}}) << c.idle;
      for (std::size_t i = 0; i < c.shed; ++i) EXPECT_EQ(answer_of(idle[2 * i].get()), "busy") << 2 * i;
      // The oldest client under way and the newest finish their messages and are served.
      for (const std::size_t i : {std::size_t{1}, c.idle - 1}) {
        ASSERT_EQ(i % 2, 1u);
        const std::string rest = "//settings\"]";
        (void)::send(idle[i].get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        ::shutdown(idle[i].get(), SHUT_WR);
        EXPECT_EQ(answer_of(idle[i].get()), "ok") << i;
      }
      const auto got = serving.requests(3);
      ASSERT_EQ(got.size(), 3u);
      EXPECT_EQ(got[1], Request{Links{"morvenet://settings"}});
      EXPECT_EQ(got[2], Request{Links{"morvenet://settings"}});
    }
    std::filesystem::remove(path);
  }
}

// Clients of the same user that connect, send nothing and connect again each time they
// are cut keep every slot taken; links sent meanwhile all reach the agent.
TEST_F(DeepLinkInstanceSocket, LinksGetThroughAReconnectFlood) {
  auto server = Server::listen(path, ::getuid());
  ASSERT_TRUE(server);
  Serving serving(*server);
  std::atomic<bool> stop{false};
  std::vector<std::thread> flood;
  for (int t = 0; t < 4; ++t)
    flood.emplace_back([&] {
      std::vector<platform::UniqueFd> held;
      while (!stop) {
        while (held.size() < kMaxClients) {
          platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
          sockaddr_un addr{};
          addr.sun_family = AF_UNIX;
          std::strcpy(addr.sun_path, path.c_str());
          if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;
          held.push_back(std::move(fd));
        }
        // Those the agent answered (or cut) come again.
        std::vector<pollfd> fds;
        for (const auto& fd : held) fds.push_back({fd.get(), POLLIN, 0});
        (void)::poll(fds.data(), fds.size(), 1);
        for (std::size_t i = fds.size(); i-- > 0;)
          if (fds[i].revents != 0) held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
      }
    });
  const std::size_t links = 5;
  for (std::size_t i = 0; i < links; ++i) {
    const std::string url = "morvenet://settings/" + std::to_string(i);
    auto st = send(path, Links{url}, std::chrono::milliseconds(30000));
    EXPECT_TRUE(st) << i << ": " << st.error().message;
  }
  stop = true;
  for (auto& t : flood) t.join();
  const auto got = serving.requests(links);
  ASSERT_EQ(got.size(), links);
  for (std::size_t i = 0; i < links; ++i)
    EXPECT_EQ(got[i], Request{Links{"morvenet://settings/" + std::to_string(i)}});
}

// A socket path longer than a socket address holds (a runtime folder below a long home
// folder) is served and reached all the same.
TEST_F(DeepLinkInstanceSocket, APathLongerThanASocketAddressWorks) {
  std::filesystem::path deep = dir;
  while (deep.native().size() < 120) deep /= std::string(20, 'd');
  std::filesystem::create_directories(deep);
  const std::filesystem::path long_path = socket_path(deep, "S-1-22-1-" + std::to_string(::getuid()));
  ASSERT_GE(long_path.native().size(), sizeof(sockaddr_un{}.sun_path));
  auto server = Server::listen(long_path, ::getuid());
  ASSERT_TRUE(server) << server.error().message;
  EXPECT_TRUE(std::filesystem::is_socket(long_path));
  Serving serving(*server);
  EXPECT_TRUE(send(long_path, ShowMain{}, std::chrono::milliseconds(30000)));
  EXPECT_EQ(serving.requests(1), std::vector<Request>{Request{ShowMain{}}});
}

TEST_F(DeepLinkInstanceSocket, TheDeadlineEndsAnIdleClientAndTheStopTheServing) {
  auto server = Server::listen(path, ::getuid());
  ASSERT_TRUE(server);
  auto idle = idle_client(path, "\"sh");
  {
    Serving serving(*server, std::chrono::milliseconds(200));
    EXPECT_EQ(answer_of(idle.get()), "refused");
    EXPECT_TRUE(send(path, ShowMain{}, std::chrono::milliseconds(30000)));
    EXPECT_EQ(serving.requests(1), std::vector<Request>{Request{ShowMain{}}});
  }
  // The destructor's stop ended serve() without an error; nobody is served any more.
  auto st = send(path, ShowMain{}, std::chrono::milliseconds(200));
  EXPECT_FALSE(st);
}

}  // namespace
}  // namespace instance
