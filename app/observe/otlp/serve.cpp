#include "app/observe/otlp/serve.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/observe/otlp/connection.h"
#include "app/observe/otlp/http.h"

namespace otlp {
namespace {

namespace http = rdl::otlp_http;

constexpr std::size_t kReadSize = 64 * 1024;
// Reads of one connection per pass before the others have their turn.
constexpr int kReadsPerPass = 16;
constexpr std::size_t kAcceptsPerPass = 64;
// A request that has not framed itself within this many bytes is refused.
constexpr std::size_t kMaxRequestBytes = http::kMaxRawChunked + http::kMaxHead + http::kHeadReadSize;
// A worker or the mapping thread idle this long ends; the next request starts another.
constexpr auto kThreadIdle = std::chrono::seconds(60);

void name_this_thread(const char* name) { (void)::pthread_setname_np(::pthread_self(), name); }

struct Dispatch;

// One open connection: between requests, or while its request arrives or is answered.
struct Conn {
  explicit Conn(Dispatch& d) : dispatch(d) {}
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Appends received bytes, counted in the dispatch's held bytes.
  void append(const char* bytes, std::size_t n);
  // Drops the first `n` bytes (an answered request) and readies the next request.
  void next_request(std::size_t n);

  Dispatch& dispatch;
  platform::UniqueFd fd;
  sockaddr_storage peer{};
  std::string buf;  // received and not yet answered, the current request first
  http::RequestFrame frame;
  bool started = false;    // the current request's first byte came: it is in flight
  bool continued = false;  // its interim answer was sent
  bool ended = false;      // the client ended its side, or the time of the request ran out
  bool end_is_error = false;
  bool own_user = false;  // the agent's own user holds the client end
  bool answered = false;  // a request of this connection was answered before
  std::int64_t request_start_mono_ms = 0;
  std::int64_t deadline_mono_ms = 0;
  std::uint64_t idle_order = 0;  // the connection idle the longest has the smallest
  std::int64_t idle_since_mono_ms = 0;  // accepted, or its last request answered
  // The peer, identified at the first request with records: the same for every request
  // of the connection.
  std::optional<PeerIdentity> identity;
};
using ConnPtr = std::unique_ptr<Conn>;

struct MappingJob {
  std::vector<rdl::otlp::OtlpRecord> records;
  PeerIdentity peer;
};

// What the accept thread, the workers and the mapping thread hand each other.
struct Dispatch {
  // Bytes of requests held by every connection (declared first: the connections below
  // give theirs back as they go).
  std::atomic<std::size_t> held{0};
  std::mutex mu;
  std::condition_variable work_cv;     // a whole request waits, or the stop
  std::condition_variable mapping_cv;  // records wait, or the stop
  std::condition_variable room_cv;     // room in the mapping queue
  std::deque<ConnPtr> waiting;         // whole requests for the workers
  std::vector<ConnPtr> returned;       // kept-alive connections for the accept thread
  std::deque<MappingJob> mapping;
  std::size_t workers = 0;
  std::size_t idle_workers = 0;
  std::size_t serving = 0;  // whole requests a worker has taken
  bool mapper = false;
  bool stopping = false;
  platform::UniqueFd returned_fd;  // an eventfd, readable once connections were returned
};

Conn::~Conn() { dispatch.held.fetch_sub(buf.size()); }

void Conn::append(const char* bytes, std::size_t n) {
  buf.append(bytes, n);
  dispatch.held.fetch_add(n);
}

void Conn::next_request(std::size_t n) {
  n = std::min(n, buf.size());
  buf.erase(0, n);
  dispatch.held.fetch_sub(n);
  frame = http::RequestFrame();
  started = continued = ended = end_is_error = false;
}

// Writes every byte of an answer within `timeout_ms` on a non-blocking socket.
bool write_within(int fd, std::string_view bytes, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
  }
  return true;
}

void refuse(int fd, std::uint16_t status, std::string_view message, int timeout_ms) {
  (void)write_within(fd, http::status_response(status, "text/plain", message), timeout_ms);
}

void mapper_body(std::shared_ptr<ReceiverShared> shared, std::shared_ptr<Dispatch> d) {
  name_this_thread("otlp-map");
  std::unique_lock lock(d->mu);
  for (;;) {
    if (d->mapping.empty()) {
      if (d->stopping) break;
      if (!d->mapping_cv.wait_for(lock, kThreadIdle, [&] { return !d->mapping.empty() || d->stopping; })) break;
      continue;
    }
    MappingJob job = std::move(d->mapping.front());
    d->mapping.pop_front();
    d->room_cv.notify_one();
    lock.unlock();
    try {
      process_records(std::move(job.records), job.peer, *shared);
    } catch (...) {
    }
    shared->connection_done();
    lock.lock();
  }
  d->mapper = false;
}

// Hands an answered request's records to the mapping thread (waiting for room).
void queue_mapping(const std::shared_ptr<ReceiverShared>& shared, const std::shared_ptr<Dispatch>& d, MappingJob job) {
  {
    std::unique_lock lock(d->mu);
    d->room_cv.wait(lock, [&] { return d->mapping.size() < kMaxMappingQueue; });
    bool running = d->mapper;
    if (!running) {
      try {
        std::thread(mapper_body, shared, d).detach();
        running = d->mapper = true;
      } catch (const std::system_error&) {
      }
    }
    if (running) {
      d->mapping.push_back(std::move(job));
      d->mapping_cv.notify_one();
      return;
    }
  }
  // Without a mapping thread the worker maps the records itself.
  try {
    process_records(std::move(job.records), job.peer, *shared);
  } catch (...) {
  }
  shared->connection_done();
}

// Gives a kept-alive connection back to the accept thread (closed once it has stopped).
void give_back(Dispatch& d, ConnPtr c) {
  std::lock_guard lock(d.mu);
  if (d.stopping) return;
  d.returned.push_back(std::move(c));
  const std::uint64_t one = 1;
  while (::write(d.returned_fd.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Answers one whole request held in memory; then the connection goes back for its next
// request or is closed, and the records go to the mapping thread.
void serve_request(const std::shared_ptr<ReceiverShared>& shared, const std::shared_ptr<Dispatch>& d, ConnPtr c) {
  const Ports& ports = *shared->ports;
  const int fd = c->fd.get();
  const std::size_t end = c->frame.done() ? c->frame.end() : c->buf.size();
  auto fail = [&](std::uint16_t status, std::string_view message) {
    refuse(fd, status, message, ports.io_timeout_ms);
    shared->connection_done();
  };
  http::MemoryStream in(std::string_view(c->buf).substr(0, end), c->end_is_error);
  auto request = http::read_request(in);
  if (!request) return fail(request.error().status, request.error().message);
  auto route = http::validate_request(*request, shared->port);
  if (!route) return fail(route.error().status, route.error().message);

  std::vector<rdl::otlp::OtlpRecord> records;
  if (route->route != http::Route::metrics) {
    auto decoded = route->route == http::Route::logs ? rdl::otlp::decode_logs(request->body, route->protobuf)
                                                     : rdl::otlp::decode_traces(request->body, route->protobuf);
    if (!decoded) return fail(400, "malformed OTLP");
    records = std::move(*decoded);
  }
  request->body = std::string();

  // The peer is identified while the exporter still waits for its answer (and so still
  // holds the connection), once for the whole connection.
  if (!records.empty() && !c->identity) {
    PeerIdentity id;
    if (c->peer.ss_family == AF_INET) {
      const auto& in4 = reinterpret_cast<const sockaddr_in&>(c->peer);
      id = ports.peer_identity(ntohl(in4.sin_addr.s_addr), ntohs(in4.sin_port), shared->port);
    }
    c->identity = std::move(id);
  }
  bool keep = request->persistent && !c->ended && !shared->stop.load();
  if (!write_within(fd, http::success_response(route->protobuf, keep), ports.io_timeout_ms)) keep = false;
  PeerIdentity peer = records.empty() ? PeerIdentity{} : *c->identity;
  if (keep) {
    c->next_request(end);
    give_back(*d, std::move(c));
  } else {
    c.reset();
  }
  if (records.empty()) return shared->connection_done();
  queue_mapping(shared, d, MappingJob{std::move(records), std::move(peer)});
}

void worker_body(std::shared_ptr<ReceiverShared> shared, std::shared_ptr<Dispatch> d) {
  name_this_thread("otlp-conn");
  std::unique_lock lock(d->mu);
  for (;;) {
    if (d->waiting.empty()) {
      if (d->stopping) break;
      ++d->idle_workers;
      const bool woken = d->work_cv.wait_for(lock, kThreadIdle, [&] { return !d->waiting.empty() || d->stopping; });
      --d->idle_workers;
      if (!woken) break;
      continue;
    }
    ConnPtr c = std::move(d->waiting.front());
    d->waiting.pop_front();
    ++d->serving;
    lock.unlock();
    try {
      serve_request(shared, d, std::move(c));
    } catch (...) {
      shared->connection_done();
    }
    lock.lock();
    --d->serving;
  }
  --d->workers;
}

class Loop {
 public:
  Loop(platform::UniqueFd listener, std::shared_ptr<ReceiverShared> shared, std::shared_ptr<Dispatch> d)
      : listener_(std::move(listener)), shared_(std::move(shared)), d_(std::move(d)),
        ports_(*shared_->ports), clock_(*ports_.clock), scratch_(kReadSize) {}

  void run();

 private:
  void accept_new();
  void adopt_returned();
  // Reads what the connection has sent; false once it has left the loop.
  bool on_readable(ConnPtr& c);
  // After new bytes: the interim answer, and the hand-over of a whole request.
  bool advance(ConnPtr& c);
  void start_request(Conn& c);
  // The request's time ran out, the client ended its side, or the listener stops.
  void end_request(ConnPtr& c, bool error);
  // Gives a whole request to the workers (or answers 503 when too many wait).
  void hand_over(ConnPtr& c);
  // Answers the request in flight and closes.
  void refuse_request(ConnPtr& c, std::uint16_t status, std::string_view message);
  // Whether a new connection gets a slot, closing another when one must make room.
  bool make_room(bool own_user);
  // What a new connection of the own user would find: while it would find no room, the
  // listener is not polled and new connections wait in the kernel's queue.
  Admission own_admission();
  std::vector<OpenConnection> open_view();
  bool is_own_user(const sockaddr_storage& peer) const;

  platform::UniqueFd listener_;
  std::shared_ptr<ReceiverShared> shared_;
  std::shared_ptr<Dispatch> d_;
  const Ports& ports_;
  const base::Clock& clock_;
  std::vector<char> scratch_;
  std::vector<ConnPtr> conns_;  // null once a connection has left the loop
  std::vector<pollfd> polls_;
  std::uint64_t idle_counter_ = 0;
};

void Loop::start_request(Conn& c) {
  c.started = true;
  c.request_start_mono_ms = clock_.monotonic_ms();
  c.deadline_mono_ms = c.request_start_mono_ms + std::min(ports_.head_timeout_ms, ports_.io_timeout_ms);
  shared_->in_flight.fetch_add(1);
}

void Loop::refuse_request(ConnPtr& c, std::uint16_t status, std::string_view message) {
  refuse(c->fd.get(), status, message, 0);
  if (c->started) shared_->connection_done();
  c.reset();
}

void Loop::hand_over(ConnPtr& c) {
  std::unique_lock lock(d_->mu);
  if (d_->waiting.size() + d_->serving >= kMaxWorkers + kMaxWaitingRequests) {
    lock.unlock();
    return refuse_request(c, 503, "busy");
  }
  // One more worker while the idle ones are fewer than the requests they would take.
  if (d_->waiting.size() >= d_->idle_workers && d_->workers < kMaxWorkers) {
    try {
      std::thread(worker_body, shared_, d_).detach();
      ++d_->workers;
    } catch (const std::system_error&) {
      if (d_->workers == 0) {
        lock.unlock();
        return refuse_request(c, 503, "busy");
      }
    }
  }
  d_->waiting.push_back(std::move(c));
  d_->work_cv.notify_one();
}

bool Loop::advance(ConnPtr& c) {
  const bool whole = c->frame.advance(c->buf);
  if (c->frame.wants_continue() && !c->continued) {
    c->continued = true;
    (void)::send(c->fd.get(), "HTTP/1.1 100 Continue\r\n\r\n", 25, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  if (whole) {
    hand_over(c);
    return false;
  }
  // The head is whole: the body has the rest of the request's time.
  if (c->frame.head_done()) c->deadline_mono_ms = c->request_start_mono_ms + ports_.io_timeout_ms;
  if (c->buf.size() > kMaxRequestBytes) {
    refuse_request(c, 413, "body too large");
    return false;
  }
  return true;
}

void Loop::end_request(ConnPtr& c, bool error) {
  // What has arrived is read as the reader would: a refusal, or (a chunked body whose
  // trailer never came) a request after all.
  http::MemoryStream in(c->buf, error);
  auto request = http::read_request(in);
  if (!request) return refuse_request(c, request.error().status, request.error().message);
  c->ended = true;
  c->end_is_error = error;
  hand_over(c);
}

bool Loop::on_readable(ConnPtr& c) {
  for (int i = 0; i < kReadsPerPass; ++i) {
    if (d_->held.load() >= kMaxHeldBytes) {
      refuse_request(c, 503, "busy");
      return false;
    }
    const ssize_t n = ::recv(c->fd.get(), scratch_.data(), scratch_.size(), MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      // Reset: nobody is left to answer.
      if (c->started) shared_->connection_done();
      c.reset();
      return false;
    }
    if (n == 0) {
      if (!c->started) {
        c.reset();  // closed between requests (or a health probe)
        return false;
      }
      end_request(c, false);
      return false;
    }
    c->append(scratch_.data(), static_cast<std::size_t>(n));
    if (!c->started) start_request(*c);
    if (!advance(c)) return false;
  }
  return true;
}

bool Loop::is_own_user(const sockaddr_storage& peer) const {
  if (!ports_.peer_uid) return true;
  if (peer.ss_family != AF_INET) return false;
  const auto& in4 = reinterpret_cast<const sockaddr_in&>(peer);
  const auto uid = ports_.peer_uid(ntohl(in4.sin_addr.s_addr), ntohs(in4.sin_port), shared_->port);
  return uid && *uid == ports_.own_uid;
}

std::vector<OpenConnection> Loop::open_view() {
  std::erase(conns_, nullptr);
  std::vector<OpenConnection> open;
  open.reserve(conns_.size());
  for (const ConnPtr& c : conns_)
    open.push_back({c->own_user, c->started, c->started && c->frame.head_done(), c->answered, c->idle_order,
                    c->idle_since_mono_ms});
  return open;
}

Admission Loop::own_admission() {
  std::erase(conns_, nullptr);
  if (conns_.size() < kMaxOpenConnections) return {true, std::nullopt, std::nullopt};
  return admit_connection(open_view(), true, clock_.monotonic_ms());
}

bool Loop::make_room(bool own_user) {
  std::erase(conns_, nullptr);
  // Below the other users' share every connection is taken.
  if (conns_.size() < kMaxOpenConnections - kOwnUserShare) return true;
  const Admission a = admit_connection(open_view(), own_user, clock_.monotonic_ms());
  if (a.shed) {
    ConnPtr& c = conns_[*a.shed];
    if (c->started) {
      refuse_request(c, 503, "busy");
    } else {
      c.reset();
    }
    std::erase(conns_, nullptr);
  }
  return a.admit;
}

void Loop::accept_new() {
  for (std::size_t i = 0; i < kAcceptsPerPass; ++i) {
    if (!own_admission().admit) return;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return;
      // Out of descriptors or memory: the listener stays readable.
      if (shared_->wake) (void)platform::poll_or_wake(shared_->wake->fd(), POLLIN, *shared_->wake, 100);
      return;
    }
    auto c = std::make_unique<Conn>(*d_);
    c->fd.reset(fd);
    c->peer = peer;
    if (!is_loopback_peer(peer)) {
      refuse(fd, 403, "loopback only", 0);
      continue;
    }
    c->own_user = is_own_user(peer);
    if (!make_room(c->own_user)) {
      refuse(fd, 503, "busy", 0);
      continue;
    }
    c->idle_since_mono_ms = clock_.monotonic_ms();
    c->deadline_mono_ms = c->idle_since_mono_ms + ports_.first_byte_timeout_ms;
    c->idle_order = ++idle_counter_;
    conns_.push_back(std::move(c));
    // An exporter sends its request as soon as it is connected: what has arrived is read
    // now, so that a whole request is served before the connection could be made to
    // make room.
    (void)on_readable(conns_.back());
  }
}

void Loop::adopt_returned() {
  std::uint64_t count = 0;
  (void)!::read(d_->returned_fd.get(), &count, sizeof count);
  std::vector<ConnPtr> back;
  {
    std::lock_guard lock(d_->mu);
    back.swap(d_->returned);
  }
  for (ConnPtr& c : back) {
    c->answered = true;
    c->idle_since_mono_ms = clock_.monotonic_ms();
    c->deadline_mono_ms = c->idle_since_mono_ms + ports_.keep_alive_idle_ms;
    c->idle_order = ++idle_counter_;
    // Bytes the client sent after its request begin the next one.
    if (!c->buf.empty()) {
      start_request(*c);
      if (!advance(c)) continue;
    }
    conns_.push_back(std::move(c));
  }
}

void Loop::run() {
  const platform::WakeFd& wake = *shared_->wake;
  while (!shared_->stop.load()) {
    std::int64_t now = clock_.monotonic_ms();
    std::int64_t next = std::numeric_limits<std::int64_t>::max();
    for (ConnPtr& c : conns_) {
      if (!c) continue;
      if (c->deadline_mono_ms <= now) {
        if (c->started) end_request(c, true);
        else c.reset();
        continue;
      }
      next = std::min(next, c->deadline_mono_ms);
    }
    std::erase(conns_, nullptr);
    // A full listener takes no new connection until one could have room.
    const Admission room = own_admission();
    if (room.retry_at_mono_ms) next = std::min(next, *room.retry_at_mono_ms);

    polls_.clear();
    polls_.push_back({wake.fd(), POLLIN, 0});
    polls_.push_back({d_->returned_fd.get(), POLLIN, 0});
    polls_.push_back({room.admit ? listener_.get() : -1, POLLIN, 0});
    for (const ConnPtr& c : conns_) polls_.push_back({c->fd.get(), POLLIN, 0});
    int timeout = -1;
    if (next != std::numeric_limits<std::int64_t>::max())
      timeout = static_cast<int>(std::clamp<std::int64_t>(next - now, 0, 60'000));
    const int r = ::poll(polls_.data(), polls_.size(), timeout);
    if (r < 0) {
      if (errno != EINTR) (void)platform::poll_or_wake(wake.fd(), POLLIN, wake, 100);
      continue;
    }
    if (polls_[0].revents) break;
    // The connections polled are the first ones; those adopted or accepted below wait for
    // the next pass.
    const std::size_t polled = polls_.size() - 3;
    for (std::size_t i = 0; i < polled; ++i)
      if (polls_[i + 3].revents && conns_[i]) (void)on_readable(conns_[i]);
    if (polls_[1].revents) adopt_returned();
    if (polls_[2].revents) accept_new();
  }

  // The stop: requests still arriving are answered 408, idle connections closed; whole
  // requests are still served.
  for (ConnPtr& c : conns_) {
    if (!c) continue;
    if (c->started) end_request(c, true);
    c.reset();
  }
  conns_.clear();
  std::vector<ConnPtr> back;
  {
    std::lock_guard lock(d_->mu);
    d_->stopping = true;
    back.swap(d_->returned);
  }
  d_->work_cv.notify_all();
  d_->mapping_cv.notify_all();
}

}  // namespace

Admission admit_connection(std::span<const OpenConnection> open, bool own_user, std::int64_t now_mono_ms) {
  std::size_t others = 0;
  for (const OpenConnection& c : open) others += !c.own_user;
  if (open.size() < kMaxOpenConnections && (own_user || others < kMaxOpenConnections - kOwnUserShare))
    return {true, std::nullopt, std::nullopt};
  std::optional<std::int64_t> retry_at;
  // The group a connection would make room in (lower first); none: it stays.
  auto group = [&](const OpenConnection& c) -> std::optional<int> {
    if (!c.own_user) return c.head_done ? 1 : 0;
    if (!own_user || c.head_done) return std::nullopt;
    if (c.answered) return 4;
    if (c.started) return 2;
    if (const std::int64_t at = c.idle_since_mono_ms + kNewConnectionGraceMs; at > now_mono_ms) {
      retry_at = retry_at ? std::min(*retry_at, at) : at;
      return std::nullopt;
    }
    return 3;
  };
  std::optional<std::size_t> best;
  int best_group = 0;
  for (std::size_t i = 0; i < open.size(); ++i) {
    const auto g = group(open[i]);
    if (!g) continue;
    if (!best || *g < best_group || (*g == best_group && open[i].idle_order < open[*best].idle_order)) {
      best = i;
      best_group = *g;
    }
  }
  // A kept-alive exporter is not closed while a new connection will be able to go.
  if (best && (best_group < 4 || !retry_at)) return {true, best, std::nullopt};
  return {false, std::nullopt, retry_at};
}

void serve_connections(platform::UniqueFd listener, std::shared_ptr<ReceiverShared> shared) {
  if (!shared->wake) return;
  auto d = std::make_shared<Dispatch>();
  d->returned_fd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!d->returned_fd) return;
  Loop(std::move(listener), std::move(shared), std::move(d)).run();
}

}  // namespace otlp
