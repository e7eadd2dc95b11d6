// One client connection: the owner check, the CONNECT head, the fixed answers, the blind
// tunnel and the hand-over of an intercepted connection to the HTTP serving.
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "cli/proxy/connect.h"
#include "cli/proxy/state.h"
#include "cli/proxy/tls.h"
#include "platform/tcp_owner.h"
#include "base/unicode.h"

namespace proxy {

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

SocketRegistry::Id SocketRegistry::add(Socket& socket) {
  std::lock_guard lock(mu_);
  const Id id = next_++;
  sockets_.emplace(id, &socket);
  if (closing_) {
    boost::system::error_code ignored;
    socket.close(ignored);
  }
  return id;
}

void SocketRegistry::remove(Id id) {
  bool none_left = false;
  {
    std::lock_guard lock(mu_);
    sockets_.erase(id);
    none_left = sockets_.empty();
  }
  // The proxy has no connection left: the pages that its connections' buffers used go
  // back to the system, where the allocator would keep them for the next ones.
  if (none_left) (void)::malloc_trim(0);
}

void SocketRegistry::close_all() {
  std::lock_guard lock(mu_);
  closing_ = true;
  for (auto& [id, socket] : sockets_) {
    // A socket is only touched on its own worker; it may be gone by then.
    asio::post(socket->get_executor(), [this, id = id] {
      std::lock_guard inner(mu_);
      auto it = sockets_.find(id);
      if (it == sockets_.end()) return;
      boost::system::error_code ignored;
      it->second->close(ignored);
    });
  }
}

Deadline::Deadline(const Executor& executor, std::chrono::steady_clock::duration after, std::function<void()> expire)
    : timer_(executor, after), alive_(std::make_shared<bool>(true)), expired_(std::make_shared<bool>(false)) {
  timer_.async_wait([alive = alive_, expired = expired_, expire = std::move(expire)](boost::system::error_code ec) {
    if (ec || !*alive) return;
    *expired = true;
    expire();
  });
}

Deadline::~Deadline() {
  *alive_ = false;
  timer_.cancel();
}

asio::awaitable<void> FifoLock::lock() {
  if (!held_) {
    held_ = true;
    co_return;
  }
  auto waiter = std::make_shared<asio::steady_timer>(executor_, asio::steady_timer::time_point::max());
  waiters_.push_back(waiter);
  co_await waiter->async_wait(kTuple);
  // unlock() handed the lock over: held_ stays true.
}

void FifoLock::unlock() {
  if (waiters_.empty()) {
    held_ = false;
    return;
  }
  auto next = std::move(waiters_.front());
  waiters_.pop_front();
  next->cancel();
}

bool peer_is_own_user(const Socket& socket) {
  boost::system::error_code ec1, ec2;
  const auto remote = socket.remote_endpoint(ec1);
  const auto local = socket.local_endpoint(ec2);
  if (ec1 || ec2 || !remote.address().is_v4() || !local.address().is_v4()) return false;
  platform::tcp_owner::Query query;
  query.client = {remote.address().to_v4().to_uint(), remote.port()};
  query.server = {local.address().to_v4().to_uint(), local.port()};
  query.find_pid = false;
  const auto owner = platform::tcp_owner::connection_owner(query);
  return owner && owner->uid && *owner->uid == static_cast<std::uint32_t>(::geteuid());
}

namespace {

// One direction of the tunnel.
template <class From>
asio::awaitable<void> relay_one(From& from, Socket& from_socket, Socket& to) {
  std::array<char, kTunnelBuffer> buffer;
  boost::system::error_code ignored;
  while (true) {
    auto [ec, n] = co_await from.async_read_some(asio::buffer(buffer), kTuple);
    if (ec == asio::error::eof) {
      to.shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
    if (ec) break;
    auto [wec, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), n), kTuple);
    if (wec) break;
  }
  from_socket.close(ignored);
  to.close(ignored);
}

asio::awaitable<void> tunnel(ClientStream& client, const ProxyState& state, const std::string& host,
                             std::uint16_t port) {
  Socket upstream(client.get_executor());
  Registered registered(state.registry, upstream);
  const auto ec = co_await connect_tcp(upstream, state.options.resolve, host, port, std::chrono::steady_clock::now() + kConnectTime);
  if (ec) {
    co_await answer_and_close(client, kResponse502);
    co_return;
  }
  boost::system::error_code ignored;
  upstream.set_option(tcp::no_delay(true), ignored);
  auto [wec, n] = co_await asio::async_write(client.next_layer(), asio::buffer(kResponse200.data(), kResponse200.size()), kTuple);
  if (wec || n != kResponse200.size()) co_return;
  using namespace asio::experimental::awaitable_operators;
  co_await (relay_one(client, client.next_layer(), upstream) && relay_one(upstream, upstream, client.next_layer()));
}

// The protocol that the agent's handshake will agree on, read from its ClientHello without
// taking the bytes from the connection: from what came with the CONNECT head, else from
// the socket once it has something; none when that is not one whole ClientHello.
asio::awaitable<std::optional<std::string>> offered_protocol(ClientStream& client, asio::ssl::context& leaf) {
  const auto held = client.buffer().data();
  if (held.size() > 0)
    co_return alpn_for_hello(leaf, std::string_view(static_cast<const char*>(held.data()), held.size()));
  auto [ec] = co_await client.next_layer().async_wait(Socket::wait_read, kTuple);
  if (ec) co_return std::nullopt;
  constexpr std::size_t kRecord = 5 + 16384;
  auto record = std::make_unique_for_overwrite<char[]>(kRecord);
  const ssize_t n = ::recv(client.next_layer().native_handle(), record.get(), kRecord, MSG_PEEK | MSG_DONTWAIT);
  if (n <= 0) co_return std::nullopt;
  co_return alpn_for_hello(leaf, std::string_view(record.get(), static_cast<std::size_t>(n)));
}

asio::awaitable<void> intercept(ClientStream& client, std::shared_ptr<const ProxyState> state, std::string host,
                                std::uint16_t port) {
  auto [wec, n] = co_await asio::async_write(client.next_layer(), asio::buffer(kResponse200.data(), kResponse200.size()), kTuple);
  if (wec || n != kResponse200.size()) co_return;
  auto conn = std::make_shared<ConnState>(state, std::move(host), port, client.get_executor());
  ClientTls tls(client, *state->leaf_server);
  {
    Deadline deadline(client.get_executor(), kHandshakeTime, [&client] {
      boost::system::error_code ignored;
      client.next_layer().close(ignored);
    });
    // The host's handshake goes on beside the agent's, for the protocol the agent's will
    // agree on.
    if (const auto protocol = co_await offered_protocol(client, *state->leaf_server))
      asio::co_spawn(conn->executor, *protocol == "h2" ? open_ahead_http2(conn) : open_ahead_http1(conn),
                     asio::detached);
    auto [ec] = co_await tls.async_handshake(asio::ssl::stream_base::server, kTuple);
    if (ec || deadline.expired()) co_return;
  }
  const std::string alpn = selected_alpn(tls.native_handle());
  if (alpn == "h2")
    co_await serve_h2(tls, conn);
  else
    co_await serve_h1(tls, conn);
}

}  // namespace

asio::awaitable<boost::system::error_code> connect_tcp(Socket& socket, const ResolveOverrides& overrides,
                                                       const std::string& host, std::uint16_t port,
                                                       std::chrono::steady_clock::time_point until) {
  const auto budget = until - std::chrono::steady_clock::now();
  if (budget <= std::chrono::steady_clock::duration::zero()) co_return asio::error::timed_out;
  tcp::resolver resolver(socket.get_executor());
  Deadline deadline(socket.get_executor(), budget, [&] {
    resolver.cancel();
    boost::system::error_code ignored;
    socket.close(ignored);
  });
  std::vector<tcp::endpoint> endpoints;
  const auto key = host + ":" + std::to_string(port);
  if (auto it = overrides.find(key); it != overrides.end()) {
    endpoints = it->second;
  } else {
    auto [ec, results] = co_await resolver.async_resolve(host, std::to_string(port), tcp::resolver::numeric_service, kTuple);
    if (ec) co_return ec;
    for (const auto& r : results) endpoints.push_back(r.endpoint());
  }
  if (deadline.expired()) co_return asio::error::timed_out;
  if (endpoints.empty()) co_return asio::error::host_not_found;
  auto [ec, where] = co_await asio::async_connect(socket, endpoints, kTuple);
  if (deadline.expired()) co_return asio::error::timed_out;
  co_return ec;
}

asio::awaitable<std::optional<std::string>> read_connect_head(ClientStream& client) {
  std::string head;
  auto& buffer = client.buffer();
  while (true) {
    if (buffer.size() == 0) {
      auto [ec, n] = co_await client.next_layer().async_read_some(buffer.prepare(kClientReadBuffer), kTuple);
      if (ec || n == 0) co_return std::nullopt;
      buffer.commit(n);
    }
    const std::size_t previous = head.size();
    const auto* data = static_cast<const char*>(buffer.data().data());
    head.append(data, buffer.size());
    if (auto end = find_head_end(head, previous)) {
      buffer.consume(*end - previous);
      head.resize(*end);
      co_return head;
    }
    buffer.consume(buffer.size());
    if (head.size() > kHeadLimit) co_return std::nullopt;
  }
}

asio::awaitable<void> answer_and_close(ClientStream& client, std::string_view bytes) {
  auto [ec, n] = co_await asio::async_write(client.next_layer(), asio::buffer(bytes.data(), bytes.size()), kTuple);
  boost::system::error_code ignored;
  if (!ec && n == bytes.size()) client.next_layer().shutdown(tcp::socket::shutdown_send, ignored);
  client.next_layer().close(ignored);
}

asio::awaitable<bool> open_upstream_tls(UpstreamTls& stream, ConnState& conn, std::chrono::steady_clock::time_point until) {
  if (!prepare_client_session(stream.native_handle(), conn.host, conn.port)) co_return false;
  if (co_await connect_tcp(stream.next_layer(), conn.proxy->options.resolve, conn.host, conn.port, until)) co_return false;
  boost::system::error_code ignored;
  stream.next_layer().set_option(tcp::no_delay(true), ignored);
  Socket& socket = stream.next_layer();
  Deadline deadline(conn.executor, until - std::chrono::steady_clock::now(), [&socket] {
    boost::system::error_code ignored;
    socket.close(ignored);
  });
  auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::client, kTuple);
  co_return !ec && !deadline.expired();
}

asio::awaitable<void> handle_connection(Socket socket, std::shared_ptr<const ProxyState> state) {
  if (!peer_is_own_user(socket)) {
    boost::system::error_code ignored;
    socket.close(ignored);
    co_return;
  }
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::send_buffer_size(kClientSendBuffer), ignored);
  ClientStream client(std::move(socket));
  Registered registered(state->registry, client.next_layer());

  std::optional<std::string> head;
  {
    Deadline deadline(client.get_executor(), state->options.head_time, [&client] {
      boost::system::error_code ignored;
      client.next_layer().close(ignored);
    });
    head = co_await read_connect_head(client);
    if (deadline.expired()) head.reset();
  }
  if (!head) {
    client.next_layer().close(ignored);
    co_return;
  }
  const ConnectLine line = parse_connect_line(*head);
  if (line.kind == ConnectLine::Kind::not_connect) {
    co_await answer_and_close(client, kResponse405);
    co_return;
  }
  if (line.kind == ConnectLine::Kind::malformed) {
    co_await answer_and_close(client, kResponse400);
    co_return;
  }
  const bool intercepted = is_intercepted(state->adapter.interceptHosts, line.target);
  auto split = split_host_port(intercepted ? base::ascii::lower(line.target) : line.target);
  if (!split) {
    co_await answer_and_close(client, kResponse400);
    co_return;
  }
  if (intercepted) {
    co_await intercept(client, state, std::move(split->first), split->second);
  } else {
    co_await tunnel(client, *state, split->first, split->second);
  }
  client.next_layer().close(ignored);
}

}  // namespace proxy
