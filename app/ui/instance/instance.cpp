#include "app/ui/instance/instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/json.h"
#include "platform/pipe.h"

namespace instance {
namespace {

// Waits for `events` on `fd` until the deadline; false when it passed.
bool wait_until(int fd, short events, std::int64_t deadline_ms, const base::Clock& clock) {
  for (;;) {
    const std::int64_t left = deadline_ms - clock.monotonic_ms();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 1000)));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// Reads until the peer's end; none past the limit, the deadline or an error.
std::optional<std::string> read_all(int fd, std::size_t limit, std::int64_t deadline_ms, const base::Clock& clock) {
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      if (out.size() > limit) return std::nullopt;
      continue;
    }
    if (n == 0) return out;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
    if (!wait_until(fd, POLLIN, deadline_ms, clock)) return std::nullopt;
  }
}

void write_answer(int fd, std::string_view text) {
  (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
}

}  // namespace

std::filesystem::path socket_path(const std::filesystem::path& runtime_dir, std::string_view sid) {
  return runtime_dir / ("ai.welvi.tarvik-desktop-" + std::string(sid) + ".instance");
}

std::string encode(const Request& request) {
  if (std::holds_alternative<ShowMain>(request)) return "\"show\"";
  base::Json a = base::Json::array();
  for (const std::string& u : std::get<std::vector<std::string>>(request)) a.push_back(u);
  return a.dump();
}

std::optional<Request> decode(std::string_view message) {
  auto j = base::parse_strict(message);
  if (!j) return std::nullopt;
  if (j->is_string() && j->get<std::string>() == "show") return Request{ShowMain{}};
  if (!j->is_array()) return std::nullopt;
  std::vector<std::string> urls;
  for (const base::Json& u : *j) {
    if (!u.is_string()) return std::nullopt;
    urls.push_back(u.get<std::string>());
  }
  return Request{std::move(urls)};
}

base::Result<Server> Server::listen(const std::filesystem::path& path, std::uint32_t uid) {
  auto fd = platform::pipe::listen_hook_socket(path);
  if (!fd) return base::fail("the instance socket could not be opened: " + fd.error().message);
  return Server(std::move(*fd), uid);
}

bool Server::serve_one(std::chrono::milliseconds wait, std::chrono::milliseconds deadline,
                       const std::function<void(const Request&)>& handler, const base::Clock& clock) {
  auto client = platform::pipe::accept_client(fd_.get(), wait);
  if (!client || !*client) return false;
  const int fd = (*client)->fd.get();
  if ((*client)->peer.uid != uid_) {
    write_answer(fd, "refused");
    return true;
  }
  const auto message = read_all(fd, kMaxMessage, clock.monotonic_ms() + deadline.count(), clock);
  std::optional<Request> request = message ? decode(*message) : std::nullopt;
  if (!request) {
    write_answer(fd, "refused");
    return true;
  }
  write_answer(fd, "ok");
  handler(*request);
  return true;
}

base::Status send(const std::filesystem::path& path, const Request& request, std::chrono::milliseconds deadline,
                  const base::Clock& clock) {
  const std::string message = encode(request);
  if (message.size() > kMaxMessage) return base::fail("the message is too large for the instance socket");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof addr.sun_path) return base::fail("the instance socket path is too long");
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return base::fail("no socket for the instance connection");
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return base::fail("no running agent listens on the instance socket");
  std::size_t sent = 0;
  while (sent < message.size()) {
    const ssize_t n = ::send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The agent hung up on us: it refused the peer before reading.
      if (errno == EPIPE || errno == ECONNRESET) return base::fail("the running agent refused the request");
      return base::fail("the instance message could not be sent");
    }
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd.get(), SHUT_WR);
  // The answer, under the deadline.
  std::string answer;
  const std::int64_t end = clock.monotonic_ms() + deadline.count();
  char buf[64];
  for (;;) {
    if (!wait_until(fd.get(), POLLIN, end, clock)) return base::fail("the running agent did not answer in time");
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      answer.append(buf, static_cast<std::size_t>(n));
      if (answer.size() > 64) break;
      continue;
    }
    if (n == 0) break;
    if (errno == ECONNRESET) return base::fail("the running agent refused the request");
    if (errno != EINTR) return base::fail("the running agent's answer could not be read");
  }
  if (answer != "ok") return base::fail("the running agent refused the request");
  return {};
}

}  // namespace instance
