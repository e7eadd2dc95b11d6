// One client connection of the capture proxy: the owner check, the CONNECT head and its
// fixed answers, the ClientHello (both parts of its opening bounded by openings.h), the
// upstream connection, the leaf and the client's handshake, each step bounded by 30 s, and
// the one entry its outcome adds to the log.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

// g++ 12 takes the coroutine frame's own sized delete of the handler below for a
// mismatched one (a known false positive of -Wmismatched-new-delete with coroutines).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "cli/proxy/client_hello.h"
#include "cli/capture/proxy_internal.h"
#include "cli/proxy/connect.h"

namespace capture {
namespace {

using proxy::HelloRead;
using proxy::kClientHelloLimit;
using proxy::read_client_hello;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

void close_socket(Socket& socket) {
  boost::system::error_code ignored;
  socket.close(ignored);
}

// Waits until the buffered bytes hold a whole ClientHello (kept in the buffer for the TLS
// server), or tells that they are not TLS.
asio::awaitable<HelloRead> await_client_hello(proxy::ClientStream& client) {
  auto& buffer = client.buffer();
  while (true) {
    const std::string_view held(static_cast<const char*>(buffer.data().data()), buffer.size());
    HelloRead read = read_client_hello(held);
    if (read.status != HelloRead::Status::need_more) co_return read;
    if (buffer.size() > kClientHelloLimit + 1024) co_return HelloRead{HelloRead::Status::not_tls, {}};
    auto [ec, n] = co_await client.next_layer().async_read_some(buffer.prepare(proxy::kClientReadBuffer), kTuple);
    if (ec || n == 0) co_return HelloRead{HelloRead::Status::not_tls, {}};
    buffer.commit(n);
  }
}

// The client offers h2 and not HTTP/1.1.
bool offers_h2_alone(const std::vector<std::string>& offered) {
  return std::ranges::find(offered, "http/1.1") == offered.end() && std::ranges::find(offered, "h2") != offered.end();
}

}  // namespace

bool is_no_alpn_error(const boost::system::error_code& ec) {
  if (ec.category() != asio::error::get_ssl_category()) return false;
  const int reason = ERR_GET_REASON(static_cast<unsigned long>(ec.value()));
  return reason == SSL_R_TLSV1_ALERT_NO_APPLICATION_PROTOCOL || reason == SSL_R_NO_APPLICATION_PROTOCOL;
}

ConnectionOutcome client_handshake_outcome(const std::vector<std::string>& client_ids, std::string_view offered) {
  const bool common = client_ids.empty() || std::ranges::find(client_ids, offered) != client_ids.end();
  return common ? ConnectionOutcome::client_rejected_certificate : ConnectionOutcome::client_no_common_alpn;
}

asio::awaitable<std::variant<std::unique_ptr<Upstream>, ConnectionOutcome>> open_upstream(
    const Executor& executor, CaptureState& state, const std::string& host, std::uint16_t port,
    const std::vector<std::string>& alpn, std::chrono::steady_clock::duration limit, bool* untrusted) {
  auto up = std::make_unique<Upstream>(executor, *state.upstream);
  const auto until = std::chrono::steady_clock::now() + limit;
  Socket& socket = up->stream.next_layer();
  if (co_await proxy::connect_tcp(socket, {}, host, port, until)) co_return ConnectionOutcome::upstream_unreachable;
  proxy::Deadline deadline(executor, until - std::chrono::steady_clock::now(), [&] { close_socket(socket); });
  boost::system::error_code ignored;
  up->stream.next_layer().set_option(tcp::no_delay(true), ignored);
  SSL* ssl = up->stream.native_handle();
  if (!proxy::prepare_client_session(ssl, host, port)) co_return ConnectionOutcome::upstream_unreachable;
  const std::string wire = proxy::alpn_wire(alpn);
  SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(wire.data()), static_cast<unsigned>(wire.size()));
  auto [ec] = co_await up->stream.async_handshake(asio::ssl::stream_base::client, kTuple);
  if (deadline.expired()) co_return ConnectionOutcome::upstream_unreachable;
  if (ec) {
    if (untrusted) *untrusted = SSL_get_verify_result(ssl) != X509_V_OK;
    co_return is_no_alpn_error(ec) ? ConnectionOutcome::upstream_no_common_alpn : ConnectionOutcome::upstream_unreachable;
  }
  up->selected = proxy::selected_alpn(ssl);
  if (!up->selected.empty() && std::ranges::find(alpn, up->selected) == alpn.end())
    co_return ConnectionOutcome::upstream_no_common_alpn;
  up->http2 = up->selected == "h2";
  co_return std::move(up);
}

asio::awaitable<void> handle_connection(Socket socket, std::shared_ptr<CaptureState> state, std::uint64_t opening_id) {
  if (!proxy::peer_is_own_user(socket)) {
    close_socket(socket);
    co_return;
  }
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::send_buffer_size(proxy::kClientSendBuffer), ignored);
  proxy::ClientStream client(std::move(socket));
  const Executor executor = client.get_executor();
  auto closer = [&client] { close_socket(client.next_layer()); };
  Openings::Entry opening(state->openings, opening_id, client.next_layer());

  // The opening's parts are timed by `state->openings`, which closes the socket of one
  // that takes too long.
  const std::optional<std::string> head = co_await proxy::read_connect_head(client);
  if (!head) {
    closer();
    co_return;
  }
  const proxy::ConnectLine line = proxy::parse_connect_line(*head);
  if (line.kind != proxy::ConnectLine::Kind::connect) {
    co_await proxy::answer_and_close(client, line.kind == proxy::ConnectLine::Kind::not_connect ? proxy::kResponse405
                                                                                  : proxy::kResponse400);
    co_return;
  }
  auto split = proxy::split_host_port(line.target);
  if (!split) {
    co_await proxy::answer_and_close(client, proxy::kResponse400);
    co_return;
  }
  const std::string& host = split->first;
  const std::uint16_t port = split->second;
  // The ClientHello's part begins before the answer goes out, so that a client that has
  // read it finds its part begun.
  opening.next_part(state->clock->monotonic_ms());
  {
    auto [ec, n] = co_await asio::async_write(client.next_layer(),
                                              asio::buffer(proxy::kResponse200.data(), proxy::kResponse200.size()), kTuple);
    if (ec || n != proxy::kResponse200.size()) {
      closer();
      co_return;
    }
  }
  auto record = [&](const std::vector<std::string>& offered, const std::optional<std::string>& selected,
                    const std::optional<std::string>& upstream, ConnectionOutcome outcome) {
    return state->log->add_connection(new_connection_shape(line.target, offered, selected, upstream, outcome));
  };

  const HelloRead hello = co_await await_client_hello(client);
  opening.done();
  if (hello.status != HelloRead::Status::hello) {
    record({}, std::nullopt, std::nullopt, ConnectionOutcome::no_tls);
    closer();
    co_return;
  }
  const std::vector<std::string>& offered = hello.alpn;

  const std::vector<std::string> upstream_offer = upstream_alpn_offer(offered);
  std::unique_ptr<Upstream> up;
  // A host whose certificate does not verify still lets the client's handshake complete:
  // each of its requests gets the proxy's 502 (and is recorded so), which the agent shows
  // as an error the user can read. HTTP/1.1 unless the client offers h2 alone.
  bool untrusted = false;
  {
    auto result = co_await open_upstream(executor, *state, host, port, upstream_offer, kStepTime, &untrusted);
    if (auto* failed = std::get_if<ConnectionOutcome>(&result)) {
      if (!untrusted) {
        record(offered, std::nullopt, std::nullopt, *failed);
        closer();
        co_return;
      }
    } else {
      up = std::move(std::get<std::unique_ptr<Upstream>>(result));
    }
  }
  const std::optional<std::string> upstream_alpn =
      up && !up->selected.empty() ? std::optional<std::string>(up->selected) : std::nullopt;
  const bool http2 = up ? up->http2 : offers_h2_alone(offered);
  const ConnectionOutcome served = up ? ConnectionOutcome::accepted : ConnectionOutcome::upstream_unreachable;

  auto config = leaf_for_host(*state, host, http2);
  if (!config) {
    record(offered, std::nullopt, upstream_alpn, ConnectionOutcome::upstream_unreachable);
    closer();
    co_return;
  }
  proxy::ClientTls tls(client, **config);
  {
    proxy::Deadline deadline(executor, kStepTime, closer);
    auto [ec] = co_await tls.async_handshake(asio::ssl::stream_base::server, kTuple);
    if (ec || deadline.expired()) {
      const auto outcome = !up                 ? served
                           : deadline.expired() ? ConnectionOutcome::client_rejected_certificate
                                                : client_handshake_outcome(offered, http2 ? "h2" : "http/1.1");
      record(offered, std::nullopt, upstream_alpn, outcome);
      closer();
      co_return;
    }
  }
  const std::string agreed = proxy::selected_alpn(tls.native_handle());
  auto [added, index] =
      record(offered, agreed.empty() ? std::nullopt : std::optional<std::string>(agreed), upstream_alpn, served);
  auto context = std::make_shared<ConnectionContext>(executor);
  if (added) context->record_index = index;
  context->http2 = http2;
  context->upstream_untrusted = !up;
  context->slot = std::move(up);
  context->host = host;
  context->port = port;
  context->state = state;
  co_await serve_intercepted(tls, context);
  closer();
}

}  // namespace capture
