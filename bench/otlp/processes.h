// Processes beside the benchmarked receiver: idle ones of the same user that the peer
// lookup has to look past (as on a busy desktop), and an exporter that sends its requests
// from a process of its own (as the AI tools do; the receiver never takes itself for a
// peer). Both are forked before the receiver starts, so that neither holds its listening
// socket, and both end with their owner.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/observe/otlp/test_support.h"
#include "platform/fd_io.h"

namespace bench_otlp {

// All `n` bytes to or from a pipe between the bench and its child processes.
inline bool put(int fd, const void* data, std::size_t n) {
  return platform::write_all(fd, std::string_view(static_cast<const char*>(data), n)).has_value();
}
inline bool get(int fd, void* data, std::size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t k = ::read(fd, p, n);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// `count` children blocked in pause(), each holding a few descriptors of its own, killed
// and reaped by the destructor.
class IdleProcesses {
 public:
  explicit IdleProcesses(int count) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid < 0) break;
      if (pid == 0) {
        ::close(ready[0]);
        for (int k = 0; k < 4; ++k) (void)::open("/dev/null", O_RDONLY);
        int p[2], s[2];
        (void)::pipe(p);
        (void)::socketpair(AF_UNIX, SOCK_STREAM, 0, s);
        (void)::write(ready[1], "x", 1);
        ::close(ready[1]);
        for (;;) ::pause();
      }
      pids_.push_back(pid);
    }
    ::close(ready[1]);
    char c;
    for (std::size_t i = 0; i < pids_.size(); ++i)
      if (::read(ready[0], &c, 1) != 1) break;
    ::close(ready[0]);
  }
  ~IdleProcesses() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  IdleProcesses(const IdleProcesses&) = delete;
  IdleProcesses& operator=(const IdleProcesses&) = delete;
  std::size_t size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// A child that sends one request over a fresh connection per call of exchange() and says
// whether it was answered 200. It learns the port once the receiver listens (start()).
class Exporter {
 public:
  Exporter() {
    int cmd[2], reply[2];
    if (::pipe2(cmd, O_CLOEXEC) != 0) return;
    if (::pipe2(reply, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(cmd[1]);
      ::close(reply[0]);
      serve(cmd[0], reply[1]);
      ::_exit(0);
    }
    ::close(cmd[0]);
    ::close(reply[1]);
    cmd_ = cmd[1];
    reply_ = reply[0];
  }
  ~Exporter() {
    if (pid_ <= 0) return;
    ::close(cmd_);  // the child ends at the end of its commands
    ::close(reply_);
    ::waitpid(pid_, nullptr, 0);
  }
  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;

  // The port and the whole request that each exchange sends.
  bool start(std::uint16_t port, const std::string& request) {
    const std::uint64_t size = request.size();
    return put(&port, sizeof port) && put(&size, sizeof size) && put(request.data(), request.size());
  }
  // True when the request was answered 200.
  bool exchange() {
    char c = 'r';
    if (!put(&c, 1)) return false;
    return ::read(reply_, &c, 1) == 1 && c == '1';
  }

 private:
  bool put(const void* data, std::size_t n) { return bench_otlp::put(cmd_, data, n); }
  static void serve(int cmd, int reply) {
    std::uint16_t port = 0;
    std::uint64_t size = 0;
    if (!get(cmd, &port, sizeof port) || !get(cmd, &size, sizeof size)) return;
    std::string request(size, '\0');
    if (!get(cmd, request.data(), size)) return;
    char c;
    while (::read(cmd, &c, 1) == 1) {
      const std::string answer = otlp::testing::exchange(port, request);
      const char ok = answer.starts_with("HTTP/1.1 200") ? '1' : '0';
      if (::write(reply, &ok, 1) != 1) return;
    }
  }

  pid_t pid_ = -1;
  int cmd_ = -1;
  int reply_ = -1;
};

// `count` children that export concurrently, as that many tools would: each sends the same
// request again and again for a while, over one kept-alive connection or over a fresh
// connection each time, and counts what was answered 200 and what was not (another
// status, a reset, or no answer). Forked before the receiver starts.
class ExporterGroup {
 public:
  struct Counts {
    std::uint64_t answered = 0;
    std::uint64_t refused = 0;
  };

  explicit ExporterGroup(int count) {
    for (int i = 0; i < count; ++i) {
      int cmd[2], reply[2];
      if (::pipe2(cmd, O_CLOEXEC) != 0) return;
      if (::pipe2(reply, O_CLOEXEC) != 0) return;
      const pid_t pid = ::fork();
      if (pid < 0) return;
      if (pid == 0) {
        ::close(cmd[1]);
        ::close(reply[0]);
        child(cmd[0], reply[1]);
        ::_exit(0);
      }
      ::close(cmd[0]);
      ::close(reply[1]);
      members_.push_back({pid, cmd[1], reply[0]});
    }
  }
  ~ExporterGroup() {
    for (const Member& m : members_) {
      ::close(m.cmd);
      ::close(m.reply);
    }
    for (const Member& m : members_) ::waitpid(m.pid, nullptr, 0);
  }
  ExporterGroup(const ExporterGroup&) = delete;
  ExporterGroup& operator=(const ExporterGroup&) = delete;
  std::size_t size() const { return members_.size(); }

  // Every member exports `request` to the port for `ms`; the sums of their counts.
  Counts run(std::uint16_t port, const std::string& request, bool keep_alive, std::uint32_t ms) {
    const std::uint64_t size = request.size();
    const std::uint8_t keep = keep_alive ? 1 : 0;
    for (const Member& m : members_) {
      if (!put(m.cmd, &port, sizeof port) || !put(m.cmd, &keep, 1) || !put(m.cmd, &ms, sizeof ms) ||
          !put(m.cmd, &size, sizeof size) || !put(m.cmd, request.data(), request.size()))
        return {};
    }
    Counts total;
    for (const Member& m : members_) {
      Counts c;
      if (!get(m.reply, &c, sizeof c)) continue;
      total.answered += c.answered;
      total.refused += c.refused;
    }
    return total;
  }

 private:
  struct Member {
    pid_t pid;
    int cmd;
    int reply;
  };

  static void child(int cmd, int reply) {
    for (;;) {
      std::uint16_t port = 0;
      std::uint8_t keep = 0;
      std::uint32_t ms = 0;
      std::uint64_t size = 0;
      if (!get(cmd, &port, sizeof port) || !get(cmd, &keep, 1) || !get(cmd, &ms, sizeof ms) ||
          !get(cmd, &size, sizeof size))
        return;
      std::string request(size, '\0');
      if (!get(cmd, request.data(), size)) return;
      Counts c;
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      platform::UniqueFd fd;
      while (std::chrono::steady_clock::now() < end) {
        if (!fd) fd = otlp::testing::connect_to(port);
        if (!fd || !otlp::testing::send_all(fd.get(), request)) {
          ++c.refused;
          fd.reset();
          continue;
        }
        const std::string answer = otlp::testing::read_answer(fd.get());
        const bool ok = answer.starts_with("HTTP/1.1 200 ");
        ++(ok ? c.answered : c.refused);
        if (!ok || !keep || answer.find("\r\nConnection: keep-alive\r\n") == std::string::npos) fd.reset();
      }
      if (!put(reply, &c, sizeof c)) return;
    }
  }

  std::vector<Member> members_;
};

}  // namespace bench_otlp
