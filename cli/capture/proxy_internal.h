// What the capture proxy's source files share about its connections.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/capture/run_state.h"
#include "cli/h2/h2.h"
#include "cli/proxy/state.h"

namespace capture {

namespace asio = boost::asio;
namespace beast = boost::beast;
using proxy::Executor;
using proxy::Socket;
using tcp = asio::ip::tcp;

// Each step of a connection after its opening (whose parts openings.h bounds).
inline constexpr std::chrono::seconds kStepTime{30};

// One upstream connection and what its HTTP/1.1 sender needs between requests.
struct Upstream {
  proxy::UpstreamTls stream;
  beast::flat_buffer buffer;
  std::string selected;  // ALPN id the host selected, empty for none
  bool http2 = false;
  bool closed = false;

  explicit Upstream(const Executor& executor, asio::ssl::context& context) : stream(Socket(executor), context) {
    buffer.reserve(proxy::kBodyFrame);
  }
};

// Opens a TLS connection to host:port offering `alpn`; the failure as an outcome
// (upstream_no_common_alpn or upstream_unreachable); unreachable once `limit` has passed.
// `untrusted` (when given) tells whether the failure was the host's certificate, which did
// not verify.
asio::awaitable<std::variant<std::unique_ptr<Upstream>, ConnectionOutcome>> open_upstream(
    const Executor& executor, CaptureState& state, const std::string& host, std::uint16_t port,
    const std::vector<std::string>& alpn, std::chrono::steady_clock::duration limit, bool* untrusted = nullptr);

// The sender of an HTTP/2 upstream connection: its session, shared by every stream sent
// over it, and the connection its driver task owns. The last holder of the sender (the
// client connection or the last of its streams) ends the session, and with it the driver
// task and its connection: the host would keep an idle session open. Once the worker has
// stopped, the tasks are being destroyed with their sockets, and nothing is sent.
struct H2Sender {
  explicit H2Sender(const Executor& ex) : executor(ex) {}
  H2Sender(const H2Sender&) = delete;
  H2Sender& operator=(const H2Sender&) = delete;
  ~H2Sender() {
    if (session && !executor.context().stopped()) session->terminate();
  }
  bool closed() const { return session->closed() || session->ended(); }

  Executor executor;
  std::shared_ptr<h2::Session> session;
  std::shared_ptr<Upstream> connection;
};

// Starts the driver task of an HTTP/2 upstream connection and returns its sender.
std::shared_ptr<H2Sender> start_h2_sender(const Executor& executor, std::unique_ptr<Upstream> connection);

// The context one served connection shares with its requests.
struct ConnectionContext {
  std::optional<std::size_t> record_index;
  bool http2 = false;
  proxy::FifoLock slot_lock;
  std::unique_ptr<Upstream> slot;        // HTTP/1.1
  std::shared_ptr<H2Sender> h2_slot;     // HTTP/2
  // The host's certificate did not verify: no upstream connection is opened, every
  // request gets the proxy's 502.
  bool upstream_untrusted = false;
  std::string host;  // brackets of an address removed, letter case as received
  std::uint16_t port = 0;
  std::shared_ptr<CaptureState> state;
  Executor executor;

  ConnectionContext(const Executor& ex) : slot_lock(ex), executor(ex) {}
};

// A new upstream connection of the kind wanted, within 30 s; null on failure or when the
// host selected another kind.
asio::awaitable<std::unique_ptr<Upstream>> connect_upstream(ConnectionContext& context, bool http2);

// Serves the HTTP/2 streams of an accepted client connection until it ends.
asio::awaitable<void> serve_h2(proxy::ClientTls& client, std::shared_ptr<ConnectionContext> context);

// Serves an accepted client connection until it ends.
asio::awaitable<void> serve_intercepted(proxy::ClientTls& client, std::shared_ptr<ConnectionContext> context);

// One client connection from its first byte to its end; `opening` is the id of its
// opening in `state->openings`, registered when it was accepted.
asio::awaitable<void> handle_connection(Socket socket, std::shared_ptr<CaptureState> state, std::uint64_t opening);

// The outcome of a failed client handshake: no common protocol when the client offered
// ALPN ids and none was `offered`; any other failure is a rejected certificate.
ConnectionOutcome client_handshake_outcome(const std::vector<std::string>& client_ids, std::string_view offered);

// True when the error of an upstream handshake means that no protocol was agreed.
bool is_no_alpn_error(const boost::system::error_code& ec);

}  // namespace capture
