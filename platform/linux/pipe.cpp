#include "platform/pipe.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

namespace platform::pipe {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

timespec to_timespec(Clock::duration d) {
  if (d < Clock::duration::zero()) d = Clock::duration::zero();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return {static_cast<time_t>(secs.count()), static_cast<long>(nanos.count())};
}

// Waits for `events` on `fd` until `until`; true when one came, false at the deadline.
platform::Result<bool> wait_for(int fd, short events, Clock::time_point until) {
  for (;;) {
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    pollfd p{fd, events, 0};
    const timespec ts = to_timespec(left);
    const int r = ::ppoll(&p, 1, &ts, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      return platform::last_os_error();
    }
    return r > 0;
  }
}

// Sends all of `bytes`, waiting for room until `until`.
platform::Status send_all(int fd, std::string_view bytes, Clock::time_point until) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto ready = wait_for(fd, POLLOUT, until);
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) return platform::fail(platform::ErrorKind::other, "the frame was not written before the deadline");
      continue;
    }
    if (n == 0) return platform::fail(platform::ErrorKind::other, "the pipe took no bytes");
    return platform::last_os_error();
  }
  return {};
}

// A body of at most this many bytes is sent through the smallest send buffer the kernel
// allows, in which it leaves the socket unwritable until the peer has read it; the
// socket's turning writable is then the event of its being read.
constexpr std::size_t kReadEventBody = 4096;

// Waits until the peer has read everything sent so far (the send queue is empty). The
// socket's turning writable comes first (with the small send buffer that is the read);
// where it says nothing (a body too small to fill even that buffer, or a large one), the
// queue is looked at in short, growing pauses. A peer that hangs up ends a wait at once.
platform::Status wait_until_read(int fd, Clock::time_point until) {
  if (auto writable = wait_for(fd, POLLOUT | POLLRDHUP, until); !writable) return std::unexpected(writable.error());
  auto pause = std::chrono::microseconds(20);
  for (;;) {
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0) return platform::last_os_error();
    if (queued == 0) return {};
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero())
      return platform::fail(platform::ErrorKind::other, "the frame was not written before the deadline");
    pollfd p{fd, POLLRDHUP, 0};
    const timespec ts = to_timespec(std::min<Clock::duration>(left, pause));
    const int r = ::ppoll(&p, 1, &ts, nullptr);
    if (r < 0 && errno != EINTR) return platform::last_os_error();
    if (r > 0 && (p.revents & (POLLERR | POLLNVAL)) != 0) return platform::fail(platform::ErrorKind::other, "the pipe failed");
    pause = std::min(pause * 2, std::chrono::microseconds(1000));
  }
}

platform::Result<PeerCredentials> credentials_of(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return platform::last_os_error();
  return PeerCredentials{cred.pid, static_cast<std::uint32_t>(cred.uid), platform::sid_for_uid(cred.uid)};
}

// Connects a non-blocking stream socket to `addr`; the errno of a refused connect is the
// error (ENOENT: no socket file, ECONNREFUSED: nobody listens, EAGAIN: backlog full).
platform::Result<platform::UniqueFd> connect_now(const SocketAddress& addr) {
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return platform::last_os_error();
  int r;
  do {
    r = ::connect(fd.get(), addr.get(), addr.size());
  } while (r != 0 && errno == EINTR);
  if (r != 0) return platform::last_os_error();
  return fd;
}

}  // namespace

int SocketAddress::at_fd() const { return folder_ ? folder_.get() : AT_FDCWD; }

platform::Result<SocketAddress> socket_address(const fs::path& path) {
  const std::string& native = path.native();
  if (native.find('\0') != std::string::npos)
    return platform::fail(platform::ErrorKind::invalid_input, "a NUL in the pipe name");
  auto too_long = [] { return platform::fail(platform::ErrorKind::invalid_input, "the pipe name is too long"); };
  if (native.empty()) return too_long();
  SocketAddress a;
  a.addr_.sun_family = AF_UNIX;
  if (native.size() < sizeof a.addr_.sun_path) {
    std::memcpy(a.addr_.sun_path, native.data(), native.size());
    a.at_name_ = native;
    return a;
  }
  // Too long as it is: through the folder's descriptor. The kernel resolves the
  // descriptor's link to the folder itself, so the address names the same file.
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return too_long();
  std::string folder = path.parent_path().native();
  if (folder.empty()) folder = ".";
  a.folder_.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!a.folder_) return platform::last_os_error();
  const std::string via = "/proc/self/fd/" + std::to_string(a.folder_.get()) + "/" + name;
  if (via.size() >= sizeof a.addr_.sun_path) return too_long();
  std::memcpy(a.addr_.sun_path, via.data(), via.size());
  a.at_name_ = name;
  return a;
}

std::string hook_pipe_name(std::string_view per_user_name) { return std::string(per_user_name) + ".hooks"; }

fs::path hook_pipe_path(const fs::path& runtime_dir, std::string_view per_user_name) {
  return runtime_dir / hook_pipe_name(per_user_name);
}

platform::Result<fs::path> hook_pipe_path() {
  auto name = app_identity::per_user_object_name();
  if (!name) return std::unexpected(name.error());
  auto dir = app_identity::runtime_dir();
  if (!dir) return std::unexpected(dir.error());
  return hook_pipe_path(*dir, *name);
}

platform::Status write_frame_before_deadline(const fs::path& name, const SidBytes& expected_server,
                                             std::string_view line, std::chrono::nanoseconds deadline) {
  auto addr = socket_address(name);
  if (!addr) return std::unexpected(addr.error());
  if (line.size() > std::numeric_limits<std::uint32_t>::max())
    return platform::fail(platform::ErrorKind::invalid_input, "the frame is too long");

  auto fd = connect_now(*addr);
  if (!fd) return std::unexpected(fd.error());
  auto server = credentials_of(fd->get());
  if (!server) return std::unexpected(server.error());
  if (!(server->user == expected_server))
    return platform::fail(platform::ErrorKind::other, "the pipe server runs as another user");

  const auto until = Clock::now() + deadline;
  // Everything but the final line feed first; the line feed only once the server has
  // read the rest, so that a line cut off by the deadline stays incomplete for it. A
  // server that has read the body is serving this connection: the line feed lands in its
  // buffer and completes the line, as a pipe write completes once its buffer holds it, so
  // it is not waited for a second time.
  std::string_view body = line, tail;
  if (!line.empty() && line.back() == '\n') {
    body = line.substr(0, line.size() - 1);
    tail = line.substr(line.size() - 1);
  }
  if (body.size() <= kReadEventBody) {
    const int smallest = 1;  // raised by the kernel to its least send buffer
    (void)::setsockopt(fd->get(), SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest);
  }
  if (auto r = send_all(fd->get(), body, until); !r) return r;
  if (auto r = wait_until_read(fd->get(), until); !r) return r;
  if (!tail.empty()) return send_all(fd->get(), tail, until);
  return {};
}

bool send_to_desktop(std::string_view line, std::chrono::nanoseconds deadline) {
  auto sid = platform::windows::util::current_user_sid();
  if (!sid) return false;
  auto path = hook_pipe_path();
  if (!path) return false;
  return write_frame_before_deadline(*path, *sid, line, deadline).has_value();
}

platform::Result<PeerCredentials> peer_credentials(int fd) { return credentials_of(fd); }

platform::Result<platform::UniqueFd> listen_hook_socket(const fs::path& path, int backlog) {
  auto addr = socket_address(path);
  if (!addr) return std::unexpected(addr.error());
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return platform::last_os_error();
  auto bind_once = [&] { return ::bind(fd.get(), addr->get(), addr->size()) == 0; };
  if (!bind_once()) {
    if (errno != EADDRINUSE) return platform::last_os_error();
    struct stat st {};
    if (::fstatat(addr->at_fd(), addr->at_name(), &st, AT_SYMLINK_NOFOLLOW) != 0) return platform::last_os_error();
    if (!S_ISSOCK(st.st_mode))
      return platform::fail(platform::ErrorKind::already_exists, path.string() + " exists and is not a socket");
    auto probe = connect_now(*addr);
    if (probe || probe.error().os_code == EAGAIN)
      return platform::fail(platform::ErrorKind::already_exists, "another server listens on " + path.string());
    if (probe.error().os_code != ECONNREFUSED) return std::unexpected(probe.error());
    // A stale socket of a server that ended: replace it.
    if (::unlinkat(addr->at_fd(), addr->at_name(), 0) != 0 && errno != ENOENT) return platform::last_os_error();
    if (!bind_once()) return platform::last_os_error();
  }
  if (::fchmodat(addr->at_fd(), addr->at_name(), 0600, 0) != 0) return platform::last_os_error();
  if (::listen(fd.get(), backlog) != 0) return platform::last_os_error();
  return fd;
}

namespace {

// Accepts the client a wait announced.
platform::Result<std::optional<AcceptedClient>> accept_ready(int listen_fd) {
  platform::UniqueFd fd(::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (!fd) {
    // The client may have given up, or another thread taken it, between the poll and the accept.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR)
      return std::optional<AcceptedClient>{};
    return platform::last_os_error();
  }
  auto peer = credentials_of(fd.get());
  if (!peer) return std::unexpected(peer.error());
  return std::optional<AcceptedClient>(AcceptedClient{std::move(fd), *peer});
}

}  // namespace

platform::Result<std::optional<AcceptedClient>> accept_client(int listen_fd, std::chrono::milliseconds wait) {
  pollfd p{listen_fd, POLLIN, 0};
  const int ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait.count(), std::numeric_limits<int>::max()));
  const int r = ::poll(&p, 1, ms < 0 ? 0 : ms);
  if (r < 0) {
    if (errno == EINTR) return std::optional<AcceptedClient>{};
    return platform::last_os_error();
  }
  if (r == 0) return std::optional<AcceptedClient>{};
  return accept_ready(listen_fd);
}

platform::Result<std::optional<AcceptedClient>> accept_client(int listen_fd, const platform::WakeFd& wake) {
  auto seen = platform::poll_or_wake(listen_fd, POLLIN, wake, -1);
  if (!seen) return std::unexpected(seen.error());
  if (*seen == 0) return std::optional<AcceptedClient>{};
  if ((*seen & POLLIN) == 0) {
    // POLLERR, POLLHUP or POLLNVAL without a client: the socket is unusable.
    return platform::fail(platform::ErrorKind::other, "the listening socket failed");
  }
  return accept_ready(listen_fd);
}

}  // namespace platform::pipe
