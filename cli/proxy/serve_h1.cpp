// HTTP/1.1 on an intercepted connection: the agent's requests one after another, each
// forwarded over the connection's one upstream connection to the real host, bodies frame
// by frame in both directions (a frame for the request's body, two for the answer's, the
// next one read while the one before is written: a side that stops reading stalls the
// other side instead of filling the proxy's memory).
//
// An upstream connection is kept between requests; the next request first reads what the
// connection has without waiting, so that the host's idle close (or anything it sent
// unasked) makes it open a new one. A request is
// sent again on a new connection only when none of its bytes was written: a written
// request may have reached the host, and a model call must never be billed twice.
#include <array>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include "cli/proxy/connect.h"
#include "cli/proxy/fill_frame.h"
#include "cli/proxy/state.h"
#include "cli/proxy/uri_headers.h"
#include "base/unicode.h"

namespace proxy {

namespace http = beast::http;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

// One HTTP/1.1 connection to the real host.
struct Http1Upstream {
  UpstreamTls stream;
  Registered registered;
  beast::flat_buffer buffer;
  bool closed = false;

  Http1Upstream(const Executor& executor, asio::ssl::context& context, std::shared_ptr<SocketRegistry> registry)
      : stream(Socket(executor), context), registered(std::move(registry), stream.next_layer()) {
    // Beast reads at most the buffer's free capacity at a time: room for a whole frame.
    buffer.reserve(kBodyFrame);
  }
};

ConnState::ConnState(std::shared_ptr<const ProxyState> p, std::string h, std::uint16_t port_, const Executor& ex)
    : proxy(std::move(p)), host(std::move(h)), port(port_), executor(ex), slot_lock(ex), h2_close_notice(ex) {}

// The last user of the connection is gone: its HTTP/2 upstream connection ends.
ConnState::~ConnState() {
  if (h2_sender) h2_sender->terminate();
}

namespace {

// Opens a new upstream connection within 30 s.
asio::awaitable<std::unique_ptr<Http1Upstream>> open_upstream_http1(ConnState& conn) {
  const auto until = std::chrono::steady_clock::now() + kOpenTime;
  auto up = std::make_unique<Http1Upstream>(conn.executor, *conn.proxy->upstream_h1, conn.proxy->registry);
  if (!co_await open_upstream_tls(up->stream, conn, until)) co_return nullptr;
  co_return up;
}

bool still_usable(Http1Upstream& up) { return idle_upstream_usable(up.stream, up.buffer, up.closed); }

asio::awaitable<void> drop(std::unique_ptr<Http1Upstream> up) {
  if (!up) co_return;
  boost::system::error_code ignored;
  up->stream.next_layer().close(ignored);
}

capture_shape::HeaderList pairs_of(const http::fields& fields) {
  std::vector<capture_shape::RawHeader> raw;
  for (const auto& f : fields)
    raw.push_back({std::string_view(f.name_string().data(), f.name_string().size()),
                   std::string_view(f.value().data(), f.value().size())});
  return capture_shape::header_pairs(raw);
}

// The proxy's own 502: empty body, no Date.
asio::awaitable<bool> answer_502(ClientTls& client, bool keep_alive) {
  http::response<http::empty_body> res{http::status::bad_gateway, 11};
  res.content_length(0);
  res.keep_alive(keep_alive);
  auto [ec, n] = co_await http::async_write(client, res, kTuple);
  co_return !ec && keep_alive;
}

bool ignorable(const boost::system::error_code& ec) { return !ec || ec == http::error::need_buffer; }

enum class Sent { ok, unsent, failed };

// Writes the request head; `unsent` when the connection took none of its bytes.
asio::awaitable<Sent> send_head(Http1Upstream& up, http::request<http::buffer_body>& req) {
  http::request_serializer<http::buffer_body> sr{req};
  auto [ec, n] = co_await http::async_write_header(up.stream, sr, kTuple);
  if (!ec) co_return Sent::ok;
  co_return n == 0 ? Sent::unsent : Sent::failed;
}

// Streams the rest of the request from the agent to the host. False on any failure; a
// failure of the agent's side sets `client_broke`.
asio::awaitable<bool> send_body(ClientTls& client, beast::flat_buffer& client_buffer,
                                http::request_parser<http::buffer_body>& parser, Http1Upstream& up, BodyWatch& watch,
                                bool& client_broke) {
  auto& req = parser.get();
  http::request_serializer<http::buffer_body> sr{req};
  // The head is already on the wire: advance the serializer past it.
  sr.split(true);
  {
    boost::system::error_code ec;
    // Producing the head's buffers and consuming them without writing.
    while (!sr.is_header_done()) {
      sr.next(ec, [&](boost::system::error_code&, const auto& buffers) { sr.consume(beast::buffer_bytes(buffers)); });
      if (ec) co_return false;
    }
  }
  std::array<char, kBodyFrame> frame;
  do {
    if (!parser.is_done()) {
      req.body().data = frame.data();
      req.body().size = frame.size();
      const auto ec = co_await fill_frame(client, client_buffer, parser);
      if (!ignorable(ec)) {
        client_broke = true;
        co_return false;
      }
      req.body().size = frame.size() - req.body().size;
      // An empty buffer would be written as a chunk of size 0, the end of a chunked body.
      req.body().data = req.body().size == 0 ? nullptr : frame.data();
      req.body().more = !parser.is_done();
      watch.request_data(std::string_view(frame.data(), req.body().size));
    } else {
      req.body().data = nullptr;
      req.body().size = 0;
      req.body().more = false;
    }
    auto [wec, wn] = co_await http::async_write(up.stream, sr, kTuple);
    if (!ignorable(wec)) co_return false;
  } while (!parser.is_done() || !sr.is_done());
  watch.request_ended();
  co_return true;
}

// Writes one chunk of a chunked answer, its `n` bytes at `data` (a frame of
// AnswerFrames, with room for the framing), in one write; `last` adds the last chunk, with
// the trailers: the fields after the first `head_fields` of `fields`.
asio::awaitable<bool> write_chunk(ClientTls& client, char* data, std::size_t n, bool last, const http::fields& fields,
                                  std::size_t head_fields, BodyWatch& watch) {
  static_assert(kBodyFrame <= 0xFFFFFFFFu, "a frame's size fits the size line");
  http::fields trailers;
  if (last) {
    std::size_t i = 0;
    for (const auto& f : fields)
      if (i++ >= head_fields) trailers.insert(f.name_string(), f.value());
    strip_hop_by_hop_headers(trailers);
    if (trailers.begin() != trailers.end()) watch.trailers(pairs_of(trailers));
  }
  const bool plain_end = last && trailers.begin() == trailers.end();
  if (const auto chunk = chunk_in_place(data, n, plain_end); chunk.size() > 0) {
    auto [ec, w] = co_await asio::async_write(client, chunk, TransferWhole(), kTuple);
    if (ec) co_return false;
  }
  if (!last || plain_end) co_return true;
  auto [ec, w] = co_await asio::async_write(client, http::make_chunk_last(trailers), kTuple);
  co_return !ec;
}

// One request: true when the client connection goes on.
asio::awaitable<bool> forward_h1(ClientTls& client, beast::flat_buffer& client_buffer,
                                 http::request_parser<http::buffer_body>& parser, ConnState& conn) {
  auto& req = parser.get();
  const std::string target(req.target());
  const std::string path = request_path(target);
  const bool client_keep_alive = req.keep_alive();
  const bool head_request = req.method() == http::verb::head;

  BodyWatch watch(meter_for(conn, path));

  strip_hop_by_hop_headers(req.base());
  req.target(clone_uri(target));
  req.version(11);
  // The agent's framing goes on as it was: a length stays, a chunked body stays chunked.

  co_await conn.slot_lock.lock();
  FifoUnlock unlock{conn.slot_lock};

  // An opening begun ahead of the connection's first request is that request's own.
  if (std::exchange(conn.ahead_failed, false))
    co_return co_await answer_502(client, client_keep_alive && parser.is_done());
  std::unique_ptr<Http1Upstream> up = std::move(conn.idle_sender);
  if (up && !still_usable(*up)) {
    co_await drop(std::move(up));
    up = nullptr;
  }
  const bool reused = up != nullptr;
  if (!up) up = co_await open_upstream_http1(conn);
  if (!up) co_return co_await answer_502(client, client_keep_alive && parser.is_done());

  watch.request_sent(parser.is_done());
  Sent sent = co_await send_head(*up, req);
  if (sent == Sent::unsent && reused) {
    co_await drop(std::move(up));
    up = co_await open_upstream_http1(conn);
    if (!up) co_return co_await answer_502(client, client_keep_alive && parser.is_done());
    sent = co_await send_head(*up, req);
  }
  if (sent != Sent::ok) {
    co_await drop(std::move(up));
    co_return co_await answer_502(client, client_keep_alive && parser.is_done());
  }
  // An agent waiting for leave to send its body gets it once the request can go on, as
  // from any server; the host's own interim answer is passed over below.
  if (!parser.is_done() && base::ascii::iequal(req[http::field::expect], "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [ec, n] = co_await asio::async_write(client, asio::buffer(kContinue.data(), kContinue.size()), kTuple);
    if (ec) {
      co_await drop(std::move(up));
      co_return false;
    }
  }
  bool client_broke = false;
  if (!co_await send_body(client, client_buffer, parser, *up, watch, client_broke)) {
    co_await drop(std::move(up));
    if (client_broke) co_return false;
    co_await answer_502(client, false);
    co_return false;
  }

  // The answer head; interim answers (100 Continue and the like) are passed over.
  std::optional<http::response_parser<http::buffer_body>> res_parser;
  while (true) {
    res_parser.emplace();
    res_parser->header_limit(kHttpHeadLimit);
    res_parser->body_limit(boost::none);
    if (head_request) res_parser->skip(true);
    auto [ec, n] = co_await http::async_read_header(up->stream, up->buffer, *res_parser, kTuple);
    if (ec) {
      co_await drop(std::move(up));
      co_return co_await answer_502(client, client_keep_alive);
    }
    const unsigned status = res_parser->get().result_int();
    if (status / 100 != 1 || status == 101) break;
  }
  auto& res = res_parser->get();
  const unsigned status = res.result_int();
  watch.head(status, pairs_of(res.base()));
  const bool upstream_keep_alive = res.keep_alive();
  const bool delimited_by_close = answer_has_body(status, head_request) && !res.has_content_length() && !res.chunked();
  strip_hop_by_hop_headers(res.base());
  if (delimited_by_close) res.chunked(true);
  res.keep_alive(client_keep_alive);
  // Beast keeps the parsed version; the agent speaks HTTP/1.1.
  res.version(11);

  http::response_serializer<http::buffer_body> sr{res};
  if (auto [ec, n] = co_await http::async_write_header(client, sr, kTuple); ec) {
    watch.discarded();
    co_await drop(std::move(up));
    co_return false;
  }
  // A chunked answer is written chunk by chunk here, so that its trailers (which the
  // parser appends to the fields) go on in the last chunk; any other body as it came.
  const bool chunked_out = res.chunked();
  const auto head_fields = static_cast<std::size_t>(std::distance(res.base().begin(), res.base().end()));
  // An answer that has no body (to HEAD, 204, 304) ends with its head, whatever framing
  // the head names.
  if (answer_has_body(status, head_request)) {
    // The frames on their way to the agent and the one being read, each with room for a
    // chunk's framing: a chunk goes out as one write with its framing.
    AnswerFrames frames(kBodyFrame);
    auto next = [&](char* frame) {
      return read_answer_frame(up->stream, up->buffer, *res_parser, frame, kBodyFrame, delimited_by_close);
    };
    auto seen = [&](const char* frame, const AnswerFrame& f) {
      watch.data(std::string_view(frame, f.size));
      if (f.ended_by_close) up->closed = true;
    };
    auto write = [&](char* frame, const AnswerFrame& f) -> asio::awaitable<bool> {
      if (chunked_out) co_return co_await write_chunk(client, frame, f.size, !f.more, res.base(), head_fields, watch);
      if (f.size == 0) co_return true;
      auto [ec, n] = co_await asio::async_write(client, asio::const_buffer(frame, f.size), TransferWhole(), kTuple);
      co_return !ec;
    };
    const AnswerFrame first = res_parser->is_done() ? AnswerFrame{} : co_await next(frames[0]);
    const Relayed relayed = co_await relay_answer(frames, first, next, seen, write);
    if (relayed != Relayed::whole) {
      // A host that broke the body leaves the agent with a connection that ends without
      // its end.
      if (relayed == Relayed::host_broke)
        watch.failed();
      else
        watch.discarded();
      co_await drop(std::move(up));
      co_return false;
    }
  }
  watch.end();
  if (upstream_keep_alive && !up->closed && res_parser->is_done()) {
    conn.idle_sender = std::move(up);
  } else {
    co_await drop(std::move(up));
  }
  co_return client_keep_alive;
}

}  // namespace

asio::awaitable<void> open_ahead_http1(std::shared_ptr<ConnState> conn) {
  co_await conn->slot_lock.lock();
  FifoUnlock unlock{conn->slot_lock};
  if (!conn->idle_sender) {
    auto opened = co_await open_upstream_http1(*conn);
    conn->idle_sender = std::move(opened);
    conn->ahead_failed = !conn->idle_sender;
  }
}

asio::awaitable<void> serve_h1(ClientTls& client, std::shared_ptr<ConnState> conn) {
  beast::flat_buffer buffer;
  buffer.reserve(kBodyFrame);
  while (true) {
    http::request_parser<http::buffer_body> parser;
    parser.header_limit(kHttpHeadLimit);
    parser.body_limit(boost::none);
    auto [ec, n] = co_await http::async_read_header(client, buffer, parser, kTuple);
    if (ec) break;
    // No upgrades: the connection stays plain HTTP/1.1.
    parser.get().erase(http::field::upgrade);
    if (!co_await forward_h1(client, buffer, parser, *conn)) break;
  }
  co_await drop(std::move(conn->idle_sender));
  boost::system::error_code ignored;
  client.next_layer().next_layer().shutdown(tcp::socket::shutdown_both, ignored);
}

}  // namespace proxy
