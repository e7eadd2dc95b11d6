// Serving an intercepted connection: each request of the agent forwarded to the real host
// over the connection's upstream connection, bodies frame by frame in both directions
// (a frame for the request's body, two for the answer's, the next one read while the one
// before is written), and each exchange recorded as it passes. A request that cannot be
// forwarded gets the proxy's own 502 with an empty body.
//
// The HTTP/1.1 upstream slot holds the connection between requests, and only once its
// last answer has been read whole, so a connection in the slot is always ready for the
// next request. A request takes it out, checks that it is still usable (open, with
// nothing unasked waiting on it), and otherwise opens a new one; after a failed exchange
// the slot stays empty, so the next request opens a new connection. A request is never
// sent twice.
#include <array>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>

#include "cli/capture/proxy_internal.h"
#include "cli/capture/recording.h"
#include "cli/capture/upstream_uri.h"
#include "cli/proxy/fill_frame.h"
#include "cli/proxy/uri_headers.h"

namespace capture {
namespace {

namespace http = beast::http;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

capture_shape::HeaderList pairs_of(const http::fields& fields) {
  std::vector<capture_shape::RawHeader> raw;
  for (const auto& f : fields)
    raw.push_back({std::string_view(f.name_string().data(), f.name_string().size()),
                   std::string_view(f.value().data(), f.value().size())});
  return capture_shape::header_pairs(raw);
}

bool ignorable(const boost::system::error_code& ec) { return !ec || ec == http::error::need_buffer; }

bool still_usable(Upstream& up) { return proxy::idle_upstream_usable(up.stream, up.buffer, up.closed); }

// The proxy's 502: no headers of its own, an empty body.
asio::awaitable<bool> answer_502(proxy::ClientTls& client, bool keep_alive) {
  http::response<http::empty_body> res{http::status::bad_gateway, 11};
  res.content_length(0);
  res.keep_alive(keep_alive);
  auto [ec, n] = co_await http::async_write(client, res, kTuple);
  co_return !ec && keep_alive;
}

// Ends an exchange that got no response head: recorded with no response, answered 502.
asio::awaitable<bool> fail_exchange(proxy::ClientTls& client, std::optional<PendingExchange>& pending, bool keep_alive) {
  if (pending) {
    finish_exchange(std::move(*pending), std::nullopt);
    pending.reset();
  }
  co_return co_await answer_502(client, keep_alive);
}

// Streams the request body from the agent to the host. False on failure; a failure of
// the agent's side sets `client_broke`.
asio::awaitable<bool> send_request(proxy::ClientTls& client, beast::flat_buffer& client_buffer,
                                   http::request_parser<http::buffer_body>& parser, Upstream& up,
                                   RecordingRequestBody& body, bool& client_broke) {
  auto& req = parser.get();
  http::request_serializer<http::buffer_body> sr{req};
  std::array<char, proxy::kBodyFrame> frame;
  bool first = true;
  do {
    if (!parser.is_done() && !first) {
      req.body().data = frame.data();
      req.body().size = frame.size();
      const auto ec = co_await proxy::fill_frame(client, client_buffer, parser);
      if (!ignorable(ec)) {
        body.error();
        client_broke = true;
        co_return false;
      }
      req.body().size = frame.size() - req.body().size;
      // An empty buffer would be written as a chunk of size 0, the end of a chunked body.
      req.body().data = req.body().size == 0 ? nullptr : frame.data();
      req.body().more = !parser.is_done();
      body.data(std::string_view(frame.data(), req.body().size));
      if (parser.is_done()) body.end();
    } else if (first) {
      // The head goes first, on its own.
      req.body().data = nullptr;
      req.body().size = 0;
      req.body().more = !parser.is_done();
      first = false;
    } else {
      req.body().data = nullptr;
      req.body().size = 0;
      req.body().more = false;
    }
    auto [wec, wn] = co_await http::async_write(up.stream, sr, kTuple);
    if (!ignorable(wec)) co_return false;
  } while (!parser.is_done() || !sr.is_done());
  co_return true;
}

// One request of an HTTP/1.1 connection: true when the client connection goes on.
asio::awaitable<bool> forward_and_record_h1(proxy::ClientTls& client, beast::flat_buffer& client_buffer,
                                            http::request_parser<http::buffer_body>& parser,
                                            ConnectionContext& context) {
  auto& req = parser.get();
  const std::string target(req.target());
  const std::string uri = proxy::clone_uri(target);
  const bool client_keep_alive = req.keep_alive();
  const bool head_request = req.method() == http::verb::head;

  std::optional<PendingExchange> pending;
  if (context.record_index && !context.state->log->exchanges_full()) {
    pending.emplace();
    pending->method = std::string(req.method_string());
    pending->uri = uri;
    pending->request_headers = pairs_of(req.base());
    pending->log = context.state->log;
    pending->connection = *context.record_index;
  }
  proxy::strip_hop_by_hop_headers(req.base());
  req.target(uri);
  req.version(11);
  RecordingRequestBody body = wrap_request_body(pending ? pending->request_body : nullptr, parser.is_done());

  co_await context.slot_lock.lock();
  struct Unlock {
    proxy::FifoLock* lock;
    void release() {
      if (lock) std::exchange(lock, nullptr)->unlock();
    }
    ~Unlock() { release(); }
  } unlock{&context.slot_lock};

  std::unique_ptr<Upstream> up = std::move(context.slot);
  if (up && !still_usable(*up)) up.reset();
  if (!up) up = co_await connect_upstream(context, false);
  if (!up) co_return co_await fail_exchange(client, pending, client_keep_alive && parser.is_done());

  // A client waiting for leave to send its body gets it once the request can go on, as
  // from any server; the host's own interim answer is passed over below.
  if (!parser.is_done() && capture_shape::equals_ascii_nocase(req[http::field::expect], "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [ec, n] = co_await asio::async_write(client, asio::buffer(kContinue.data(), kContinue.size()), kTuple);
    if (ec) co_return false;
  }
  bool client_broke = false;
  if (!co_await send_request(client, client_buffer, parser, *up, body, client_broke)) {
    if (client_broke) co_return false;
    co_return co_await fail_exchange(client, pending, false);
  }

  // The answer head; interim answers (100 Continue and the like) are passed over.
  std::optional<http::response_parser<http::buffer_body>> res_parser;
  while (true) {
    res_parser.emplace();
    res_parser->header_limit(proxy::kHttpHeadLimit);
    res_parser->body_limit(boost::none);
    if (head_request) res_parser->skip(true);
    auto [ec, n] = co_await http::async_read_header(up->stream, up->buffer, *res_parser, kTuple);
    if (ec) co_return co_await fail_exchange(client, pending, client_keep_alive);
    const unsigned status = res_parser->get().result_int();
    if (status / 100 != 1 || status == 101) break;
  }
  unlock.release();
  auto& res = res_parser->get();
  const unsigned status = res.result_int();
  if (pending) pending->response = RecordedResponse{static_cast<std::uint16_t>(status), pairs_of(res.base())};
  const bool upstream_keep_alive = res.keep_alive();
  const bool delimited_by_close = proxy::answer_has_body(status, head_request) && !res.has_content_length() && !res.chunked();
  proxy::strip_hop_by_hop_headers(res.base());
  if (delimited_by_close) res.chunked(true);
  res.keep_alive(client_keep_alive);
  res.version(11);
  RecordingResponseBody recording = RecordingResponseBody::recording(std::move(pending));

  http::response_serializer<http::buffer_body> sr{res};
  if (auto [ec, n] = co_await http::async_write_header(client, sr, kTuple); ec) co_return false;
  // The body is framed here, frame by frame: a chunked answer chunk by chunk, any other
  // as it came.
  const bool chunked_out = res.chunked();
  // An answer that has no body (to HEAD, 204, 304) ends with its head, whatever framing
  // the head names.
  if (proxy::answer_has_body(status, head_request)) {
    // The frames on their way to the client and the one being read.
    proxy::AnswerFrames frames(proxy::kBodyFrame);
    auto next = [&](char* frame) {
      return proxy::read_answer_frame(up->stream, up->buffer, *res_parser, frame, proxy::kBodyFrame,
                                      delimited_by_close);
    };
    auto seen = [&](const char* frame, const proxy::AnswerFrame& f) {
      recording.data(std::string_view(frame, f.size));
      if (f.ended_by_close) up->closed = true;
    };
    auto write = [&](char* frame, const proxy::AnswerFrame& f) -> asio::awaitable<bool> {
      const auto bytes = chunked_out ? proxy::chunk_in_place(frame, f.size, !f.more) : asio::const_buffer(frame, f.size);
      if (bytes.size() == 0) co_return true;
      auto [ec, n] = co_await asio::async_write(client, bytes, proxy::TransferWhole(), kTuple);
      co_return !ec;
    };
    const proxy::AnswerFrame first = res_parser->is_done() ? proxy::AnswerFrame{} : co_await next(frames[0]);
    const proxy::Relayed relayed = co_await proxy::relay_answer(frames, first, next, seen, write);
    // A host that broke the body leaves the client with a connection that ends without
    // its end; a client that went away finishes the exchange as its dropped body.
    if (relayed == proxy::Relayed::host_broke) recording.error();
    if (relayed != proxy::Relayed::whole) co_return false;
  }
  // The last frame has reached the client; only now is the exchange finished.
  if (recording.pending()) recording.end();
  if (upstream_keep_alive && !up->closed && res_parser->is_done()) context.slot = std::move(up);
  co_return client_keep_alive;
}

asio::awaitable<void> serve_h1(proxy::ClientTls& client, std::shared_ptr<ConnectionContext> context) {
  beast::flat_buffer buffer;
  buffer.reserve(proxy::kBodyFrame);
  while (true) {
    http::request_parser<http::buffer_body> parser;
    parser.header_limit(proxy::kHttpHeadLimit);
    parser.body_limit(boost::none);
    auto [ec, n] = co_await http::async_read_header(client, buffer, parser, kTuple);
    if (ec) break;
    // No upgrades: the connection stays plain HTTP/1.1.
    if (!co_await forward_and_record_h1(client, buffer, parser, *context)) break;
  }
  context->slot.reset();
  boost::system::error_code ignored;
  client.next_layer().next_layer().shutdown(tcp::socket::shutdown_both, ignored);
}

}  // namespace

asio::awaitable<std::unique_ptr<Upstream>> connect_upstream(ConnectionContext& context, bool http2) {
  if (context.upstream_untrusted) co_return nullptr;
  // Bounded by open_upstream's own limit of 30 s.
  const std::vector<std::string> offer{http2 ? "h2" : "http/1.1"};
  auto result = co_await open_upstream(context.executor, *context.state, context.host, context.port, offer, kStepTime);
  auto* up = std::get_if<std::unique_ptr<Upstream>>(&result);
  if (up == nullptr || (*up)->http2 != http2) co_return nullptr;
  co_return std::move(*up);
}

asio::awaitable<void> serve_intercepted(proxy::ClientTls& client, std::shared_ptr<ConnectionContext> context) {
  if (context->http2) {
    if (context->slot) context->h2_slot = start_h2_sender(context->executor, std::move(context->slot));
    co_await serve_h2(client, std::move(context));
  } else {
    co_await serve_h1(client, std::move(context));
  }
}

}  // namespace capture
