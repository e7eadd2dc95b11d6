#include "cli/pipe_sink/pipe_sink.h"

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/identity.h"
#include "platform/pipe.h"
#include "platform/linux/test_support.h"

namespace pipe_sink {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using platform::testing::ScopedEnv;

std::string own_pipe_name() {
  return "\\\\.\\pipe\\ai.welvi.tarvik-desktop-" + platform::sid_to_string(platform::sid_for_uid(::geteuid())) + ".hooks";
}

TEST(RdlSinkFrom, ChoosesThePipeOrTheOtherPath) {
  const RdlSink own{RdlSink::Kind::pipe, own_pipe_name()};
  struct Case {
    std::optional<std::string> value;
    RdlSink sink;
  };
  const std::vector<Case> cases = {
      {std::nullopt, own},
      {"", own},
      {"\xff\\\\.\\pipe\\x", own},  // not UTF-8: as if absent
      {"\\\\.\\pipe\\custom", {RdlSink::Kind::pipe, "\\\\.\\pipe\\custom"}},
      {"\\\\.\\PIPE\\custom", {RdlSink::Kind::pipe, "\\\\.\\PIPE\\custom"}},
      {"C:\\temp\\sock", {RdlSink::Kind::other_path, "C:\\temp\\sock"}},
      {"/run/user/1000/sock", {RdlSink::Kind::other_path, "/run/user/1000/sock"}},
      {"\\\\.\\pipe", {RdlSink::Kind::other_path, "\\\\.\\pipe"}},
  };
  for (const auto& c : cases) {
    auto got = rdl_sink_from(c.value ? std::optional<std::string_view>(*c.value) : std::nullopt);
    ASSERT_TRUE(got) << c.value.value_or("(absent)");
    EXPECT_EQ(*got, c.sink) << c.value.value_or("(absent)");
  }
  EXPECT_EQ(default_hook_pipe_name(), own_pipe_name());
}

TEST(SinkForObservedRun, NoRdlSwitchesRecordsOffWhateverItsValue) {
  ScopedEnv socket("TARVIK_CLI_RDL_SOCKET", "\\\\.\\pipe\\custom");
  {
    ScopedEnv off("TARVIK_CLI_NO_RDL", "");
    EXPECT_EQ(sink_for_observed_run(), std::nullopt);
  }
  {
    ScopedEnv off("TARVIK_CLI_NO_RDL", "0");
    EXPECT_EQ(sink_for_observed_run(), std::nullopt);
  }
  ScopedEnv on("TARVIK_CLI_NO_RDL", std::nullopt);
  EXPECT_EQ(sink_for_observed_run(), (RdlSink{RdlSink::Kind::pipe, "\\\\.\\pipe\\custom"}));
}

// A temporary runtime folder (0700, ours) as XDG_RUNTIME_DIR.
class PipeSinkServer : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pipe-sink-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    runtime_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", dir_.string());
  }
  void TearDown() override {
    runtime_.reset();
    fs::remove_all(dir_);
  }

  // Accepts one client within a generous deadline and reads until it hangs up.
  static std::string read_one_client(int listen_fd) {
    auto client = platform::pipe::accept_client(listen_fd, std::chrono::milliseconds(5000));
    if (!client || !*client) return "(no client)";
    std::string got;
    char buf[4096];
    for (;;) {
      pollfd p{(*client)->fd.get(), POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      const ssize_t n = ::read((*client)->fd.get(), buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  fs::path dir_;
  std::unique_ptr<ScopedEnv> runtime_;
};

const base::Json kRecord = {{"kind", "model_request"}, {"agent", "claude"}, {"status", 200}};

TEST_F(PipeSinkServer, DeliversOneFrameLineToTheDefaultPipe) {
  auto sink = rdl_sink_from(std::nullopt);
  ASSERT_TRUE(sink);
  auto path = socket_path(*sink);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir_ / ("ai.welvi.tarvik-desktop-" + platform::sid_to_string(platform::sid_for_uid(::geteuid())) +
                           ".hooks"));
  // Where the agent's hook bridge listens.
  EXPECT_EQ(*path, platform::pipe::hook_pipe_path().value());
  auto listener = platform::pipe::listen_hook_socket(*path);
  ASSERT_TRUE(listener) << listener.error().message;
  auto received = std::async(std::launch::async, [&] { return read_one_client(listener->get()); });
  base::FakeClock clock(1'700'000'000'123);
  EXPECT_TRUE(send_record(*sink, kRecord, clock));
  EXPECT_EQ(received.get(),
            "{\"at_ms\":1700000000123,\"record\":{\"agent\":\"claude\",\"kind\":\"model_request\",\"status\":200},"
            "\"runtime\":\"proxy\",\"v\":1}\n");
}

TEST_F(PipeSinkServer, APipeNameInCapitalsReachesItsSocket) {
  auto listener = platform::pipe::listen_hook_socket(dir_ / "x");
  ASSERT_TRUE(listener);
  auto received = std::async(std::launch::async, [&] { return read_one_client(listener->get()); });
  ScopedEnv socket("TARVIK_CLI_RDL_SOCKET", "\\\\.\\PIPE\\x");
  auto sink = rdl_sink_from_env();
  ASSERT_TRUE(sink);
  base::FakeClock clock(0);
  EXPECT_TRUE(send_record(*sink, kRecord, clock));
  const std::string line = received.get();
  EXPECT_EQ(line.rfind("{\"at_ms\":0,\"record\":", 0), 0u) << line;
}

TEST_F(PipeSinkServer, DropsWithoutConnecting) {
  auto listener = platform::pipe::listen_hook_socket(dir_ / "x");
  ASSERT_TRUE(listener);
  const RdlSink pipe{RdlSink::Kind::pipe, "\\\\.\\pipe\\x"};
  base::Json big = kRecord;
  big["path"] = std::string(16'400, 'a');
  struct Case {
    const char* what;
    RdlSink sink;
    base::Json record;
  };
  const std::vector<Case> cases = {
      {"a frame of 16,384 bytes or more", pipe, big},
      {"the other-path kind", {RdlSink::Kind::other_path, (dir_ / "x").string()}, kRecord},
      {"a name that climbs out of the runtime folder", {RdlSink::Kind::pipe, "\\\\.\\pipe\\..\\x"}, kRecord},
      {"a name with a slash", {RdlSink::Kind::pipe, "\\\\.\\pipe\\../" + dir_.filename().string() + "/x"}, kRecord},
      {"an empty name", {RdlSink::Kind::pipe, "\\\\.\\pipe\\"}, kRecord},
      {"no server there", {RdlSink::Kind::pipe, "\\\\.\\pipe\\nobody"}, kRecord},
  };
  for (const auto& c : cases) EXPECT_FALSE(send_record(c.sink, c.record)) << c.what;
  // Nobody ever connected to the listening socket.
  auto client = platform::pipe::accept_client(listener->get(), std::chrono::milliseconds(0));
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->has_value());
}

TEST_F(PipeSinkServer, FailsWhenTheServerDoesNotReadBeforeTheDeadline) {
  const fs::path path = dir_ / "slow";
  auto listener = platform::pipe::listen_hook_socket(path);
  ASSERT_TRUE(listener);
  std::promise<void> done;
  // The server takes the connection with a small receive buffer and never reads it.
  std::thread server([&] {
    auto client = platform::pipe::accept_client(listener->get(), std::chrono::milliseconds(5000));
    if (client && *client) {
      int small = 1024;
      ::setsockopt((*client)->fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      done.get_future().wait();
    }
  });
  base::Json record = kRecord;
  record["path"] = std::string(15'000, 'p');
  EXPECT_FALSE(send_record({RdlSink::Kind::pipe, "\\\\.\\pipe\\slow"}, record));
  done.set_value();
  server.join();
}

TEST_F(PipeSinkServer, AServerOfAnotherUserReceivesNoByte) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a server as uid 65534";
  const fs::path path = dir_ / "other";
  // Bound here, listened on by a child that runs as uid 65534: the peer credentials of a
  // listening socket are those of the process that called listen().
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    if (::listen(fd, 4) != 0) ::_exit(4);
    char ready = 'L';
    if (::write(report[1], &ready, 1) != 1) ::_exit(5);
    pollfd p{fd, POLLIN, 0};
    long total = 0;
    if (::poll(&p, 1, 10000) == 1) {
      int c = ::accept(fd, nullptr, nullptr);
      char buf[256];
      ssize_t n;
      pollfd q{c, POLLIN, 0};
      while (::poll(&q, 1, 5000) == 1 && (n = ::read(c, buf, sizeof buf)) > 0) total += n;
    }
    if (::write(report[1], &total, sizeof total) != sizeof total) ::_exit(6);
    ::_exit(0);
  }
  ::close(report[1]);
  char ready = 0;
  ASSERT_EQ(::read(report[0], &ready, 1), 1);
  EXPECT_FALSE(send_record({RdlSink::Kind::pipe, "\\\\.\\pipe\\other"}, kRecord));
  long total = -1;
  EXPECT_EQ(::read(report[0], &total, sizeof total), static_cast<ssize_t>(sizeof total));
  EXPECT_EQ(total, 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(report[0]);
  ::close(fd);
}

}  // namespace
}  // namespace pipe_sink
