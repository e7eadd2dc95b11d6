#include "app/ui/instance/instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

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
  // after them is answered at once all the same. Past kMaxClients the oldest idle ones
  // are refused to make room.
  struct Case {
    std::size_t idle;
    std::size_t refused;
  };
  for (const Case c : {Case{50, 0}, Case{kMaxClients + 6, 7}}) {
    auto server = Server::listen(path, ::getuid());
    ASSERT_TRUE(server) << server.error().message;
    std::vector<platform::UniqueFd> idle;
    {
      Serving serving(*server);
      for (std::size_t i = 0; i < c.idle; ++i) idle.push_back(idle_client(path, i % 2 ? "[\"morvenet:" : ""));
      EXPECT_TRUE(send(path, Links{"morvenet://settings/updates"}, std::chrono::milliseconds(30000))) << c.idle;
      EXPECT_EQ(serving.requests(1), std::vector<Request>{Request{Links{"morvenet://settings/updates"}}}) << c.idle;
      // The refused ones are the first to have come.
      for (std::size_t i = 0; i < c.refused; ++i) EXPECT_EQ(answer_of(idle[i].get()), "refused") << i;
      // An idle client that finishes its message later is still served.
      const std::size_t last = c.idle - 1;
      ASSERT_EQ(last % 2, 1u);
      const std::string rest = "//settings\"]";
      (void)::send(idle[last].get(), rest.data(), rest.size(), MSG_NOSIGNAL);
      ::shutdown(idle[last].get(), SHUT_WR);
      EXPECT_EQ(answer_of(idle[last].get()), "ok");
      const auto got = serving.requests(2);
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[1], Request{Links{"morvenet://settings"}});
    }
    std::filesystem::remove(path);
  }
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
