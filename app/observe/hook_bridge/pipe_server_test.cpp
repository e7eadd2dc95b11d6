#include "app/observe/hook_bridge/pipe_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/pipe.h"

namespace hook_bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

const std::string kFrame = R"({"at_ms":5,"record":{"hook_event_name":"Stop"},"runtime":"claude_code","v":1})";

// A connected, blocking client socket (no peer check: the tests play odd clients).
int connect_raw(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// True when the server closed the connection within `within`.
bool closed_by_server(int fd, std::chrono::milliseconds within = 10s) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(within.count())) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, 0) <= 0;
}

class PipeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/hook-pipe-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::chmod(dir_.c_str(), 0700);
    path_ = dir_ / "test.hooks";
  }
  void TearDown() override {
    if (server_) stop_pipe_server(*server_);
    fs::remove_all(dir_);
  }

  PipeServerOptions options() {
    PipeServerOptions o;
    o.path = [this] { return platform::Result<fs::path>(path_); };
    o.stats = &stats_;
    return o;
  }
  FrameSink sink() {
    return [this](const hook_wire::HookFrame& f, bool from_spool) {
      std::unique_lock lock(mu_);
      frames_.push_back(f);
      spool_flags_.push_back(from_spool);
      ++inside_;
      ++arrived_;
      max_inside_ = std::max(max_inside_, inside_);
      cv_.notify_all();
      if (hold_) cv_.wait_for(lock, 10s, [&] { return arrived_ >= hold_for_; });
      cv_.notify_all();
      --inside_;
    };
  }
  void start() {
    auto s = start_pipe_server(sink(), options());
    ASSERT_TRUE(s) << s.error().message;
    server_.emplace(std::move(*s));
  }
  std::size_t frames() {
    std::lock_guard lock(mu_);
    return frames_.size();
  }
  // Sends `bytes` and waits until the server closed the connection.
  void send_and_wait(std::string_view bytes, bool close_first = false) {
    const int fd = connect_raw(path_);
    ASSERT_GE(fd, 0);
    write_all(fd, bytes);
    if (close_first) ::shutdown(fd, SHUT_WR);
    EXPECT_TRUE(closed_by_server(fd));
    ::close(fd);
  }

  fs::path dir_, path_;
  BridgeStats stats_;
  std::optional<HookPipeServer> server_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<hook_wire::HookFrame> frames_;
  std::vector<bool> spool_flags_;
  int inside_ = 0, arrived_ = 0, max_inside_ = 0;
  bool hold_ = false;
  int hold_for_ = 0;
};

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  DIR* d = ::opendir("/proc/self/task");
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string n;
    std::getline(f, n);
    names.push_back(n);
  }
  ::closedir(d);
  return names;
}

TEST_F(PipeServerTest, StartsEightNamedInstancesAndStopsThem) {
  start();
  EXPECT_EQ(server_->ready_instances(), 8u);
  const auto names = thread_names();
  for (int n = 0; n < 8; ++n)
    EXPECT_EQ(std::count(names.begin(), names.end(), "hook-pipe-" + std::to_string(n)), 1) << n;
  EXPECT_EQ(std::count(names.begin(), names.end(), "hook-bridge"), 1);
  struct stat st {};
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto t0 = SteadyClock::now();
  stop_pipe_server(*server_);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t0);
  RecordProperty("stop_ms", static_cast<int>(took.count()));
  EXPECT_TRUE(server_->ended());
  const auto after = thread_names();
  EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const std::string& n) { return n.starts_with("hook-"); }), 0);
  // The name can be taken again after a stop.
  server_.reset();
  start();
}

// Voluntary context switches of each "hook-pipe-" thread: every wake-up of a thread that
// waits counts one.
std::map<std::string, long> pipe_thread_wakeups() {
  std::map<std::string, long> out;
  DIR* d = ::opendir("/proc/self/task");
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(task + "/comm");
    std::string name;
    std::getline(comm, name);
    if (!name.starts_with("hook-pipe-")) continue;
    std::ifstream status(task + "/status");
    for (std::string l; std::getline(status, l);)
      if (l.starts_with("voluntary_ctxt_switches:")) out[name] = std::stol(l.substr(l.find(':') + 1));
  }
  ::closedir(d);
  return out;
}

TEST_F(PipeServerTest, IdleInstancesSleepUntilAClientOrTheStop) {
  start();
  std::this_thread::sleep_for(100ms);  // every instance is in its wait by now
  const auto before = pipe_thread_wakeups();
  ASSERT_EQ(before.size(), 8u);
  // Waits in slices would wake each thread a few times in this while.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(pipe_thread_wakeups(), before);
  // A client still wakes one of them.
  send_and_wait(kFrame + "\n");
  EXPECT_EQ(frames(), 1u);
}

TEST_F(PipeServerTest, SecondServerOnTheSameNameFails) {
  start();
  auto second = start_pipe_server(sink(), options());
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message.find("another server listens on"), std::string::npos) << second.error().message;
  // The first one still serves.
  send_and_wait(kFrame + "\n");
  EXPECT_EQ(frames(), 1u);
}

TEST_F(PipeServerTest, OnlyTheFirstLineIsParsed) {
  start();
  send_and_wait(kFrame + "\n{\"garbage\"");
  ASSERT_EQ(frames(), 1u);
  EXPECT_EQ(frames_[0].runtime, "claude_code");
  EXPECT_EQ(frames_[0].at_ms, 5);
  EXPECT_FALSE(spool_flags_[0]);
  EXPECT_EQ(stats_.malformed.load(), 0u);

  // The platform's client helper, with the deadline of the hook program.
  auto sid = platform::windows::util::current_user_sid();
  ASSERT_TRUE(sid);
  ASSERT_TRUE(platform::pipe::write_frame_before_deadline(path_, *sid, kFrame + "\n", 2s));
  for (int i = 0; i < 500 && frames() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(frames(), 2u);
}

TEST_F(PipeServerTest, MalformedFramesAndDroppedConnections) {
  start();
  // 16,385 bytes without a line feed: the read is full and the reader refuses it.
  send_and_wait(std::string(16385, ' '));
  EXPECT_EQ(stats_.malformed.load(), 1u);
  // A refused frame with its line feed.
  send_and_wait(R"({"record":{},"runtime":"x","v":2})" "\n");
  EXPECT_EQ(stats_.malformed.load(), 2u);
  // No line feed before the client closes: dropped without a count.
  send_and_wait(kFrame, true);
  // A client that closes at once.
  send_and_wait("", true);
  EXPECT_EQ(stats_.malformed.load(), 2u);
  EXPECT_EQ(frames(), 0u);
  EXPECT_EQ(stats_.refused.load(), 0u);
}

TEST_F(PipeServerTest, SilentClientIsDroppedAfterTheDeadline) {
  start();
  const int fd = connect_raw(path_);
  ASSERT_GE(fd, 0);
  const auto t0 = SteadyClock::now();
  EXPECT_TRUE(closed_by_server(fd, 10s));
  const auto waited = SteadyClock::now() - t0;
  EXPECT_GE(waited, 1900ms);  // the server kept it open for its deadline, not longer than asked
  ::close(fd);
  EXPECT_EQ(frames(), 0u);
  EXPECT_EQ(stats_.malformed.load(), 0u);
}

TEST_F(PipeServerTest, EightClientsAreServedAtOnce) {
  hold_ = true;
  hold_for_ = 8;
  start();
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) clients.emplace_back([this] { send_and_wait(kFrame + "\n"); });
  for (auto& t : clients) t.join();
  EXPECT_EQ(frames(), 8u);
  EXPECT_EQ(max_inside_, 8);
}

TEST_F(PipeServerTest, ClientOfAnotherUserIsRefusedAndCounted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as uid 65534";
  // The socket's own mode keeps other users out; open it up so that the server's peer
  // check is what refuses the client.
  ::chmod(dir_.c_str(), 0755);
  start();
  ::chmod(path_.c_str(), 0666);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = connect_raw(path_);
    if (fd < 0) ::_exit(3);
    write_all(fd, kFrame + "\n");
    ::_exit(closed_by_server(fd) ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(stats_.refused.load(), 1u);
  EXPECT_EQ(frames(), 0u);
}

TEST_F(PipeServerTest, ClientsOfAnotherIdentityAreRefused) {
  // The same check without a second user: the server expects someone else.
  PipeServerOptions o = options();
  o.agent_user = platform::sid_for_uid(12345);
  auto s = start_pipe_server(sink(), o);
  ASSERT_TRUE(s);
  server_.emplace(std::move(*s));
  send_and_wait(kFrame + "\n");
  EXPECT_EQ(stats_.refused.load(), 1u);
  EXPECT_EQ(frames(), 0u);
}

TEST(ReadFrameLine, Outcomes) {
  int sv[2];
  const auto pair = [&] {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
  };
  const auto far = [] { return SteadyClock::now() + 5s; };

  pair();
  ASSERT_EQ(::write(sv[1], "ab\ncd", 5), 5);
  auto r = read_frame_line(sv[0], 100, far());
  EXPECT_EQ(r.kind, FrameLineKind::line);
  EXPECT_EQ(r.bytes, "ab\n");
  ::close(sv[0]);
  ::close(sv[1]);

  pair();
  const std::string big(10000, 'x');
  std::thread writer([&] { write_all(sv[1], big); });
  r = read_frame_line(sv[0], 9000, far());
  writer.join();
  EXPECT_EQ(r.kind, FrameLineKind::full);
  EXPECT_EQ(r.bytes.size(), 9000u);
  ::close(sv[0]);
  ::close(sv[1]);

  pair();
  ASSERT_EQ(::write(sv[1], "partial", 7), 7);
  ::close(sv[1]);
  r = read_frame_line(sv[0], 100, far());
  EXPECT_EQ(r.kind, FrameLineKind::client_gone);
  EXPECT_TRUE(r.bytes.empty());
  ::close(sv[0]);

  pair();
  r = read_frame_line(sv[0], 100, SteadyClock::now() + 30ms);
  EXPECT_EQ(r.kind, FrameLineKind::timed_out);
  ::close(sv[0]);
  ::close(sv[1]);

  const int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  r = read_frame_line(dir, 100, far());
  EXPECT_EQ(r.kind, FrameLineKind::failed);
  ::close(dir);
}

}  // namespace
}  // namespace hook_bridge
