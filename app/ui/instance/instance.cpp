#include "app/ui/instance/instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>

#include "base/json.h"
#include "platform/identity.h"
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

enum class ReadState { more, done, failed };

// Reads what `fd` holds now into `out`: done at the peer's end, failed past `limit` bytes
// or on an error, more while the peer may still send.
ReadState read_available(int fd, std::string& out, std::size_t limit) {
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      if (out.size() > limit) return ReadState::failed;
      continue;
    }
    if (n == 0) return ReadState::done;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? ReadState::more : ReadState::failed;
  }
}

// Reads until the peer's end; none past the limit, the deadline or an error.
std::optional<std::string> read_all(int fd, std::size_t limit, std::int64_t deadline_ms, const base::Clock& clock) {
  std::string out;
  for (;;) {
    switch (read_available(fd, out, limit)) {
      case ReadState::done:
        return out;
      case ReadState::failed:
        return std::nullopt;
      case ReadState::more:
        if (!wait_until(fd, POLLIN, deadline_ms, clock)) return std::nullopt;
    }
  }
}

void write_answer(int fd, std::string_view text) {
  (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
}

// Answers a whole message (none: it was not read) and hands it on when it decodes.
void answer(int fd, const std::optional<std::string>& message, const std::function<void(const Request&)>& handler) {
  std::optional<Request> request = message ? decode(*message) : std::nullopt;
  if (!request) {
    write_answer(fd, kRefused);
    return;
  }
  write_answer(fd, kOk);
  handler(*request);
}

// New clients taken in one pass: past this, the waiting clients are read again before the
// backlog is, so that a flood of connects never keeps a client that has sent from its answer.
constexpr std::size_t kAcceptsPerPass = kMaxClients / 2;

// A client whose message is still coming.
struct Waiting {
  platform::UniqueFd fd;
  std::int64_t deadline_ms;
  std::string bytes;
};

}  // namespace

std::filesystem::path socket_path(const std::filesystem::path& runtime_dir, std::string_view sid) {
  return runtime_dir / (std::string(app_identity::kAppIdentifier) + "-" + std::string(sid) + ".instance");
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
  auto fd = platform::pipe::listen_hook_socket(path, static_cast<int>(kMaxClients));
  if (!fd) return base::fail("the instance socket could not be opened: " + fd.error().message);
  return Server(std::move(*fd), uid);
}

bool Server::serve_one(std::chrono::milliseconds wait, std::chrono::milliseconds deadline,
                       const std::function<void(const Request&)>& handler, const base::Clock& clock) {
  auto client = platform::pipe::accept_client(fd_.get(), wait);
  if (!client || !*client) return false;
  const int fd = (*client)->fd.get();
  if ((*client)->peer.uid != uid_) {
    write_answer(fd, kRefused);
    return true;
  }
  answer(fd, read_all(fd, kMaxMessage, clock.monotonic_ms() + deadline.count(), clock), handler);
  return true;
}

base::Status Server::serve(const platform::WakeFd& stop, std::chrono::milliseconds deadline,
                           const std::function<void(const Request&)>& handler, const base::Clock& clock) {
  std::deque<Waiting> waiting;  // in the order they came
  std::vector<pollfd> fds;
  for (;;) {
    fds.assign({{stop.fd(), POLLIN, 0}, {fd_.get(), POLLIN, 0}});
    std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
    for (const Waiting& w : waiting) {
      fds.push_back({w.fd.get(), POLLIN, 0});
      earliest = std::min(earliest, w.deadline_ms);
    }
    int timeout = -1;
    if (!waiting.empty())
      timeout = static_cast<int>(std::clamp<std::int64_t>(earliest - clock.monotonic_ms(), 0, 60'000));
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return base::fail(std::string("the instance socket could not be waited on: ") + std::strerror(errno));
    }
    if (fds[0].revents != 0) return {};
    // The waiting clients: a whole message is answered, one past its deadline refused.
    const std::int64_t now = clock.monotonic_ms();
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      Waiting& w = waiting[i];
      ReadState state = fds[2 + i].revents != 0 ? read_available(w.fd.get(), w.bytes, kMaxMessage) : ReadState::more;
      if (state == ReadState::more && now >= w.deadline_ms) state = ReadState::failed;
      if (state == ReadState::more) continue;
      answer(w.fd.get(), state == ReadState::done ? std::optional<std::string>(std::move(w.bytes)) : std::nullopt,
             handler);
      w.fd.reset();
    }
    std::erase_if(waiting, [](const Waiting& w) { return !w.fd; });
    // New clients, all that wait in the backlog.
    if ((fds[1].revents & POLLIN) == 0) {
      if (fds[1].revents != 0) return base::fail("the instance socket failed");
      continue;
    }
    for (std::size_t taken = 0; taken < kAcceptsPerPass; ++taken) {
      auto client = platform::pipe::accept_client(fd_.get(), std::chrono::milliseconds(0));
      if (!client || !*client) break;
      if ((*client)->peer.uid != uid_) {
        write_answer((*client)->fd.get(), kRefused);
        continue;
      }
      // A client that sent its whole message before it was taken is answered at once.
      Waiting w{std::move((*client)->fd), clock.monotonic_ms() + deadline.count(), {}};
      if (const ReadState state = read_available(w.fd.get(), w.bytes, kMaxMessage); state != ReadState::more) {
        answer(w.fd.get(), state == ReadState::done ? std::optional<std::string>(std::move(w.bytes)) : std::nullopt,
               handler);
        continue;
      }
      while (waiting.size() >= kMaxClients) {
        // Room for the new client: the oldest that has sent nothing goes first, a client
        // whose message is under way only when every one has sent something. It is read
        // once more: a message that came meanwhile is answered, one that began keeps its
        // place; else it is told to come again.
        auto shed = std::find_if(waiting.begin(), waiting.end(), [](const Waiting& x) { return x.bytes.empty(); });
        const bool idle = shed != waiting.end();
        if (!idle) shed = waiting.begin();
        const ReadState state = read_available(shed->fd.get(), shed->bytes, kMaxMessage);
        if (state == ReadState::more && idle && !shed->bytes.empty()) continue;
        if (state == ReadState::more)
          write_answer(shed->fd.get(), kBusy);
        else
          answer(shed->fd.get(),
                 state == ReadState::done ? std::optional<std::string>(std::move(shed->bytes)) : std::nullopt, handler);
        waiting.erase(shed);
      }
      waiting.push_back(std::move(w));
    }
  }
}

namespace {

// One try of send: the answer's text, or the error.
base::Result<std::string> send_once(const std::string& path, const std::string& message, std::int64_t end_ms,
                                    const base::Clock& clock) {
  auto addr = platform::pipe::socket_address(path);
  if (!addr) {
    if (addr.error().kind == platform::ErrorKind::invalid_input)
      return base::fail("the instance socket path is too long");
    return base::fail("no running agent listens on the instance socket");
  }
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return base::fail("no socket for the instance connection");
  // A connect waits while the agent's backlog is full, and a send while its buffer is,
  // both only until the deadline.
  const std::int64_t left = std::max<std::int64_t>(end_ms - clock.monotonic_ms(), 1);
  const timeval tv{static_cast<time_t>(left / 1000), static_cast<suseconds_t>((left % 1000) * 1000)};
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int r;
  do {
    r = ::connect(fd.get(), addr->get(), addr->size());
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    if (errno == EAGAIN) return base::fail("the running agent did not answer in time");
    return base::fail("no running agent listens on the instance socket");
  }
  std::size_t sent = 0;
  while (sent < message.size()) {
    const ssize_t n = ::send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The agent hung up on us before reading; its answer says why.
      if (errno == EPIPE || errno == ECONNRESET) break;
      if (errno == EAGAIN) return base::fail("the running agent did not answer in time");
      return base::fail("the instance message could not be sent");
    }
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd.get(), SHUT_WR);
  std::string answer;
  char buf[64];
  for (;;) {
    if (!wait_until(fd.get(), POLLIN, end_ms, clock)) return base::fail("the running agent did not answer in time");
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      answer.append(buf, static_cast<std::size_t>(n));
      if (answer.size() > 64) break;
      continue;
    }
    if (n == 0) break;
    // An agent that hangs up on a client without reading it resets the connection after its answer.
    if (errno == ECONNRESET) break;
    if (errno != EINTR) return base::fail("the running agent's answer could not be read");
  }
  if (answer.empty()) return base::fail("the running agent refused the request");
  return answer;
}

}  // namespace

base::Status send(const std::filesystem::path& path, const Request& request, std::chrono::milliseconds deadline,
                  const base::Clock& clock) {
  const std::string message = encode(request);
  if (message.size() > kMaxMessage) return base::fail("the message is too large for the instance socket");
  const std::int64_t end = clock.monotonic_ms() + deadline.count();
  // An agent that made room for other clients says so: the request goes again, in the same deadline.
  for (;;) {
    auto answer = send_once(path.string(), message, end, clock);
    if (!answer) return std::unexpected(answer.error());
    if (*answer == kOk) return {};
    if (*answer != kBusy) return base::fail("the running agent refused the request");
    if (clock.monotonic_ms() >= end) return base::fail("the running agent was too busy to take the request in time");
  }
}

}  // namespace instance
