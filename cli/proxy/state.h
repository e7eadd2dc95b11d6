// The proxy's shared state and the small runtime pieces its coroutines use: the socket
// registry that a stop closes, deadlines that close a socket when they expire, and the
// first-come-first-served async lock of an upstream slot.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "base/result.h"
#include "cli/h2/h2.h"
#include "cli/proxy/proxy.h"
#include "cli/proxy/tls_stream.h"

namespace proxy {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
// A connection's executor: its worker's context, which one thread runs.
using Executor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, Executor>;
// The client connection: bytes that the head reader buffered beyond the head (a TLS
// ClientHello in the same packet) are the first that a later reader gets.
class ClientStream {
 public:
  using executor_type = Executor;
  using next_layer_type = Socket;
  using lowest_layer_type = Socket::lowest_layer_type;

  explicit ClientStream(Socket socket) : socket_(std::move(socket)) {}
  executor_type get_executor() noexcept { return socket_.get_executor(); }
  Socket& next_layer() { return socket_; }
  lowest_layer_type& lowest_layer() { return socket_.lowest_layer(); }
  const lowest_layer_type& lowest_layer() const { return socket_.lowest_layer(); }
  beast::flat_buffer& buffer() { return buffer_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& into) {
          if (buffer_.size() == 0) {
            socket_.async_read_some(into, std::move(handler));
            return;
          }
          const std::size_t n = asio::buffer_copy(into, buffer_.data());
          buffer_.consume(n);
          asio::post(socket_.get_executor(), asio::append(std::move(handler), boost::system::error_code(), n));
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return socket_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  Socket socket_;
  beast::flat_buffer buffer_;
};
using ClientTls = TlsStream<ClientStream&>;
using UpstreamTls = TlsStream<Socket>;

inline constexpr std::chrono::seconds kHandshakeTime{30};
inline constexpr std::chrono::seconds kConnectTime{30};
inline constexpr std::chrono::seconds kOpenTime{30};
inline constexpr std::chrono::seconds kStopWait{2};
inline constexpr std::chrono::milliseconds kAcceptPause{50};
inline constexpr std::size_t kHttpHeadLimit = 65536;
inline constexpr std::size_t kBodyFrame = 65536;

// Open sockets of every connection; a stop closes them all (each on its own worker), and a
// socket added after that is closed at once. When the last one is removed, the process's
// free heap pages go back to the system (malloc_trim).
class SocketRegistry {
 public:
  using Id = std::uint64_t;
  Id add(Socket& socket);
  void remove(Id id);
  void close_all();

 private:
  std::mutex mu_;
  std::map<Id, Socket*> sockets_;
  Id next_ = 1;
  bool closing_ = false;
};

class Registered {
 public:
  Registered(std::shared_ptr<SocketRegistry> registry, Socket& socket)
      : registry_(std::move(registry)), id_(registry_->add(socket)) {}
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;
  ~Registered() { registry_->remove(id_); }

 private:
  std::shared_ptr<SocketRegistry> registry_;
  SocketRegistry::Id id_;
};

// Runs `expire` on the connection's worker when the time passes before the deadline is dropped.
class Deadline {
 public:
  Deadline(const Executor& executor, std::chrono::steady_clock::duration after, std::function<void()> expire);
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline();
  bool expired() const { return *expired_; }

 private:
  asio::steady_timer timer_;
  std::shared_ptr<bool> alive_;
  std::shared_ptr<bool> expired_;
};

// An async mutex whose waiters are served first come, first served. All users run on one
// worker's context.
class FifoLock {
 public:
  explicit FifoLock(const Executor& executor) : executor_(executor) {}
  asio::awaitable<void> lock();
  void unlock();

 private:
  Executor executor_;
  bool held_ = false;
  std::deque<std::shared_ptr<asio::steady_timer>> waiters_;
};

// Unlocks a held FifoLock when it goes out of scope.
struct FifoUnlock {
  FifoLock& lock;
  ~FifoUnlock() { lock.unlock(); }
};

struct ProxyState {
  adapter_contract::AgentAdapter adapter;
  TlsContext leaf_server;
  TlsContext upstream_h1;
  TlsContext upstream_h2;
  std::optional<pipe_sink::RdlSink> sink;
  ProxyOptions options;
  std::shared_ptr<SocketRegistry> registry = std::make_shared<SocketRegistry>();
};

struct Http1Upstream;

// One intercepted client connection.
struct ConnState {
  std::shared_ptr<const ProxyState> proxy;
  std::string host;  // lower case, brackets removed
  std::uint16_t port = 0;
  Executor executor;
  // The upstream slot's lock. HTTP/1.1 holds it from taking the sender to the answer's
  // head; HTTP/2 only while looking at the slot and opening.
  FifoLock slot_lock;
  // The HTTP/1.1 slot: the idle upstream connection, if any.
  std::unique_ptr<Http1Upstream> idle_sender;
  // The HTTP/2 slot: the shared upstream session, whether an opening failed (final), and
  // the close notice raised when it first did.
  std::shared_ptr<h2::Session> h2_sender;
  std::atomic<bool> h2_failed{false};
  h2::Signal h2_close_notice;
  // The opening begun ahead of the first request (open_ahead_http1, open_ahead_http2)
  // failed, and the first request that opens takes this as its own opening's failure; or
  // it opened the HTTP/2 connection in the slot, which the first request that takes it
  // uses as one opened for it.
  bool ahead_failed = false;
  bool ahead_opened = false;

  ConnState(std::shared_ptr<const ProxyState> p, std::string h, std::uint16_t port_, const Executor& ex);
  ~ConnState();
};

// The connection task of one accepted socket.
asio::awaitable<void> handle_connection(Socket socket, std::shared_ptr<const ProxyState> state);

// Serves the HTTP/1.1 requests of an intercepted connection until it ends.
asio::awaitable<void> serve_h1(ClientTls& client, std::shared_ptr<ConnState> conn);

// Serves the HTTP/2 streams of an intercepted connection until it ends; the close notice
// of its slot shuts it down gracefully.
asio::awaitable<void> serve_h2(ClientTls& client, std::shared_ptr<ConnState> conn);

// Opens the upstream connection of the slot of `conn` before its first request, while the
// agent's handshake goes on: the host's handshake overlaps the agent's. The slot's lock is
// held until the opening ends, so the first request waits for it and then finds the
// connection in the slot (or the failure in `ahead_failed`).
asio::awaitable<void> open_ahead_http1(std::shared_ptr<ConnState> conn);
asio::awaitable<void> open_ahead_http2(std::shared_ptr<ConnState> conn);

// Completes when the close notice of the connection's HTTP/2 slot is raised.
asio::awaitable<void> wait_upstream_failed(ConnState& conn);

// The meter of a request for `path`: one when the record sink is present and the path
// begins with one of the adapter's prefixes, else none.
std::shared_ptr<RequestMeter> meter_for(const ConnState& conn, const std::string& path);

// Connects over TCP to `host`:`port` (the addresses of `overrides`, else the system's
// resolver, each address in turn) before `until`.
asio::awaitable<boost::system::error_code> connect_tcp(Socket& socket, const ResolveOverrides& overrides,
                                                       const std::string& host, std::uint16_t port,
                                                       std::chrono::steady_clock::time_point until);

// The request head of a client, up to and including its empty line, at most kHeadLimit
// bytes; later bytes stay buffered. None when the client ends or sends too much first.
asio::awaitable<std::optional<std::string>> read_connect_head(ClientStream& client);

// Writes a fixed answer to the client, shuts the sending side and closes.
asio::awaitable<void> answer_and_close(ClientStream& client, std::string_view bytes);

// Connects `stream` to the connection's host over TCP (no delay) and completes the TLS
// handshake of its client session, both before `until`; false on any failure.
asio::awaitable<bool> open_upstream_tls(UpstreamTls& stream, ConnState& conn, std::chrono::steady_clock::time_point until);

// True when the client's end of `socket` belongs to our effective user.
bool peer_is_own_user(const Socket& socket);

// A listening socket on 127.0.0.1 with a port of the system's choice, non-blocking, for
// `io`; `who` names the listener in the failure texts ("the proxy", "the capture proxy").
base::Result<tcp::acceptor> listen_on_loopback(asio::io_context& io, std::string_view who);

}  // namespace proxy
