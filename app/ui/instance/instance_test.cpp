#include "app/ui/instance/instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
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

}  // namespace
}  // namespace instance
