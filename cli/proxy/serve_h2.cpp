// HTTP/2 on an intercepted connection: every stream of the agent is one task, forwarded
// over the connection's one HTTP/2 upstream connection, which the streams share. Bodies
// go chunk by chunk; a chunk is given back to the sender's window only once the other
// side has taken it, so a stalled reader stalls its writer and never grows the proxy.
//
// A request that the host refused unprocessed (REFUSED_STREAM, above its GOAWAY's last
// stream id, or never written) is sent once more on a new connection, with the body bytes
// it had sent so far when they are still held (up to one window); otherwise it gets 502.
// When opening an upstream connection fails, the slot is failed for good and the agent's
// connection is shut down gracefully, so that the agent starts over with a new CONNECT.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cli/h2/h2.h"
#include "cli/proxy/state.h"
#include "cli/proxy/tls.h"
#include "cli/proxy/uri_headers.h"
#include "base/unicode.h"

namespace proxy {

namespace {

// Request body bytes held for a resend after a refusal.
constexpr std::size_t kReplayLimit = 65535;

// One HTTP/2 connection to the real host; owned by its driver task.
struct Http2Upstream {
  UpstreamTls stream;
  Registered registered;

  Http2Upstream(const Executor& executor, asio::ssl::context& context, std::shared_ptr<SocketRegistry> registry)
      : stream(Socket(executor), context), registered(std::move(registry), stream.next_layer()) {}
};

// The regular fields of a head without their hop-by-hop ones.
h2::Fields stripped(const h2::Fields& head) {
  beast::http::fields fields;
  for (const auto& f : head)
    if (!f.name.starts_with(':')) fields.insert(f.name, f.value);
  strip_hop_by_hop_headers(fields);
  h2::Fields out;
  for (const auto& f : fields)
    out.push_back({base::ascii::lower(std::string_view(f.name_string().data(), f.name_string().size())),
                   std::string(f.value().data(), f.value().size())});
  return out;
}

capture_shape::HeaderList pairs_of(const h2::Fields& fields) {
  std::vector<capture_shape::RawHeader> raw;
  for (const auto& f : fields)
    if (!f.name.starts_with(':')) raw.push_back({f.name, f.value});
  return capture_shape::header_pairs(raw);
}

// Opens a new HTTP/2 connection within 30 s and starts its driver; nullptr on any failure.
// The host's first SETTINGS are not waited for here (see `offer` in forward_h2).
asio::awaitable<std::shared_ptr<h2::Session>> open_upstream_http2(ConnState& conn) {
  const auto until = std::chrono::steady_clock::now() + kOpenTime;
  auto up = std::make_shared<Http2Upstream>(conn.executor, *conn.proxy->upstream_h2, conn.proxy->registry);
  if (!co_await open_upstream_tls(up->stream, conn, until)) co_return nullptr;
  if (selected_alpn(up->stream.native_handle()) != "h2") {
    boost::system::error_code ignored;
    up->stream.next_layer().close(ignored);
    co_return nullptr;
  }
  auto session = h2::Session::make_client(conn.executor);
  asio::co_spawn(
      conn.executor,
      [up, session]() -> asio::awaitable<void> {
        co_await session->run(up->stream);
        boost::system::error_code ignored;
        up->stream.next_layer().close(ignored);
      },
      asio::detached);
  co_return session;
}

// The request body's way from the agent to the host: one task per request, writing to
// whichever upstream stream the request currently has.
struct RequestPump {
  std::shared_ptr<h2::Stream> client;
  std::shared_ptr<h2::Stream> upstream;
  std::shared_ptr<BodyWatch> watch;
  std::string replay;  // every byte sent so far, while it fits
  bool replayable = true;
  bool body_ended = false;  // the agent's body has ended
  h2::Fields trailers;
  enum class Course { pending, answered, abandoned } course = Course::pending;
  bool done = false;
  h2::Signal moved;  // the request moved on: new upstream stream, answered or abandoned
  h2::Signal finished;

  explicit RequestPump(const Executor& ex) : moved(ex), finished(ex) {}

  // Waits until a write that failed on `failed_on` is settled: true when the request went
  // on elsewhere with that write included.
  asio::awaitable<bool> settle(const std::shared_ptr<h2::Stream>& failed_on) {
    while (upstream == failed_on && course == Course::pending) co_await moved.wait();
    co_return upstream != failed_on && course != Course::abandoned;
  }

  asio::awaitable<void> run() {
    while (true) {
      auto chunk = co_await client->read();
      if (course == Course::abandoned) {
        // Nobody takes the rest: read it out so that the agent is not stalled.
        if (chunk.kind == h2::Stream::Chunk::Kind::data) {
          client->consume(chunk.bytes.size());
          continue;
        }
        break;
      }
      if (chunk.kind == h2::Stream::Chunk::Kind::data) {
        watch->request_data(chunk.bytes);
        if (replayable && course == Course::pending && replay.size() + chunk.bytes.size() <= kReplayLimit) {
          replay.append(chunk.bytes);
        } else {
          replayable = false;
          replay.clear();
        }
        // The last bytes of a body that ended without trailers carry its end.
        const bool last = client->body_ended();
        if (last) body_ended = true;
        auto target = upstream;
        bool ok = co_await target->write(chunk.bytes, last);
        if (!ok) ok = co_await settle(target);
        client->consume(chunk.bytes.size());
        if (last) {
          // When the request went on elsewhere, its new stream was ended there.
          if (ok) watch->request_ended();
          break;
        }
        // After a 502 the rest is read out; after a broken answer it is left.
        if (!ok && course != Course::abandoned) break;
        continue;
      }
      if (chunk.kind == h2::Stream::Chunk::Kind::trailers) {
        trailers = chunk.trailers;
        continue;
      }
      if (chunk.kind == h2::Stream::Chunk::Kind::end) {
        body_ended = true;
        auto target = upstream;
        // When the request went on elsewhere, its new stream was ended there.
        if (co_await target->finish(trailers) || co_await settle(target)) watch->request_ended();
        break;
      }
      // The agent reset its stream: the host's stream goes too.
      course = Course::abandoned;
      upstream->reset(h2::kCancel);
      break;
    }
    done = true;
    finished.notify();
  }
};

// A request head for the host: the method, "https", the authority and path of `uri`, the
// agent's fields without the hop-by-hop ones, and `te: trailers` when the agent asked.
base::Result<h2::Fields> upstream_head(const h2::Fields& head, const ConnState& conn, bool wants_trailers) {
  const std::string* method = h2::find_field(head, ":method");
  const std::string* path = h2::find_field(head, ":path");
  const std::string* authority = h2::find_field(head, ":authority");
  const std::string target = path ? *path : (authority ? *authority : std::string());
  auto uri = upstream_uri(conn.host, conn.port, clone_uri(target));
  if (!uri) return std::unexpected(uri.error());
  const TargetParts parts = split_target(*uri);
  h2::Fields out{{":method", method ? *method : "GET"},
                 {":scheme", "https"},
                 {":authority", std::string(parts.authority)},
                 {":path", std::string(parts.path) + std::string(parts.query)}};
  for (auto& f : stripped(head)) out.push_back(std::move(f));
  if (wants_trailers) out.push_back({"te", "trailers"});
  return out;
}

// The slot's sender when its connection is open.
std::shared_ptr<h2::Session> live_sender(ConnState& conn) {
  if (conn.h2_sender && !conn.h2_sender->closed()) return conn.h2_sender;
  return nullptr;
}

struct Sender {
  std::shared_ptr<h2::Session> session;
  bool opened = false;  // opened for the request that asked
};

// Looks at the slot once more and opens a connection when it holds none: no session when
// the slot is failed or the opening fails (which fails the slot and raises the close
// notice once).
asio::awaitable<Sender> sender_after_lock(ConnState& conn) {
  co_await conn.slot_lock.lock();
  FifoUnlock unlock{conn.slot_lock};
  // A connection opened ahead counts as opened for the first request that takes it.
  if (auto live = live_sender(conn)) co_return Sender{live, std::exchange(conn.ahead_opened, false)};
  if (conn.h2_failed.load()) co_return Sender{};
  // An opening begun ahead of the connection's first request is that request's own.
  std::shared_ptr<h2::Session> opened;
  if (!std::exchange(conn.ahead_failed, false)) opened = co_await open_upstream_http2(conn);
  if (!opened) {
    if (!conn.h2_failed.exchange(true)) conn.h2_close_notice.notify();
    co_return Sender{};
  }
  conn.h2_sender = opened;
  conn.ahead_opened = false;  // a connection opened ahead, if any, is gone
  co_return Sender{opened, true};
}

}  // namespace

asio::awaitable<void> open_ahead_http2(std::shared_ptr<ConnState> conn) {
  co_await conn->slot_lock.lock();
  FifoUnlock unlock{conn->slot_lock};
  if (!conn->h2_sender && !conn->h2_failed.load()) {
    auto opened = co_await open_upstream_http2(*conn);
    conn->h2_sender = std::move(opened);
    conn->ahead_opened = conn->h2_sender != nullptr;
    conn->ahead_failed = !conn->h2_sender;
  }
}

std::shared_ptr<RequestMeter> meter_for(const ConnState& conn, const std::string& path) {
  const ProxyState& proxy = *conn.proxy;
  if (!proxy.sink || !proxy.options.new_meter) return nullptr;
  for (const auto& prefix : proxy.adapter.pathPrefixes) {
    if (path.starts_with(prefix))
      return proxy.options.new_meter(
          MeterRequest{proxy.adapter.agent, conn.host, conn.port, path, proxy.adapter.responseFormat, &*proxy.sink});
  }
  return nullptr;
}

namespace {

asio::awaitable<void> forward_h2(std::shared_ptr<h2::Stream> client, std::shared_ptr<ConnState> conn) {
  const h2::Fields& head = client->head();
  const std::string* path_field = h2::find_field(head, ":path");
  const std::string path = path_field ? request_path(*path_field) : std::string();

  auto watch = std::make_shared<BodyWatch>(meter_for(*conn, path));
  const std::string* te = h2::find_field(head, "te");
  const bool wants_trailers = te && base::ascii::iequal(*te, "trailers");
  auto up_head = upstream_head(head, *conn, wants_trailers);

  // A request whose head ended its stream goes on the same way, without a pump.
  const bool bodyless = client->body_ended();
  auto pump = std::make_shared<RequestPump>(conn->executor);
  pump->done = bodyless;
  pump->client = client;
  pump->watch = watch;
  auto start_pump = [&] {
    asio::co_spawn(conn->executor, [pump]() -> asio::awaitable<void> { co_await pump->run(); }, asio::detached);
  };

  // Offers the request on `sender`: how its answer began. The first stream starts the
  // pump; a later one (a resend) gets the bytes sent so far, and the pump goes on there.
  // Only the request that opened the connection goes out before the host's first
  // SETTINGS; the others keep to its limit of concurrent streams from the start, so that a
  // burst on a new connection waits in the session for free streams instead of being
  // refused beyond the limit.
  auto offer = [&](std::shared_ptr<h2::Session> sender, bool opened) -> asio::awaitable<h2::Stream::Answer> {
    if (!opened) co_await sender->settings_known();
    auto stream = sender->request(*up_head, bodyless);
    if (!stream) co_return h2::Stream::Answer::unsent;
    const bool first = pump->upstream == nullptr;
    pump->upstream = *stream;
    if (first) {
      watch->request_sent(bodyless);
      if (!bodyless) start_pump();
    } else if (!bodyless) {
      // The stream reads what it sends in place, and the pump may add to its record
      // meanwhile: the bytes sent so far go from a copy.
      if (!pump->replay.empty()) {
        const std::string sent = pump->replay;
        (void)co_await (*stream)->write(sent);
      }
      if (pump->body_ended) (void)co_await (*stream)->finish(pump->trailers);
      pump->moved.notify();
    }
    co_return co_await (*stream)->response();
  };

  h2::Stream::Answer answer = h2::Stream::Answer::failed;
  if (up_head) {
    answer = h2::Stream::Answer::unsent;
    // A connection opened ahead and not used yet is taken under the slot's lock below.
    if (auto sender = live_sender(*conn); sender && !conn->ahead_opened) answer = co_await offer(sender, false);
    if (answer == h2::Stream::Answer::unsent && (!pump->upstream || pump->replayable)) {
      auto sender = co_await sender_after_lock(*conn);
      answer = sender.session ? co_await offer(sender.session, sender.opened) : h2::Stream::Answer::failed;
    }
  }
  if (answer != h2::Stream::Answer::head) {
    // The proxy's own 502: no fields of its own, an empty body.
    pump->course = RequestPump::Course::abandoned;
    pump->moved.notify();
    const bool started = pump->upstream != nullptr;
    if (started) pump->upstream->reset(h2::kCancel);
    (void)client->respond({{":status", "502"}}, true);
    // The rest of the agent's body is read out.
    if (!started && !bodyless) start_pump();
    co_return;
  }
  pump->course = RequestPump::Course::answered;
  pump->moved.notify();
  auto upstream = pump->upstream;

  const h2::Fields& answer_head = upstream->head();
  const std::string* status_text = h2::find_field(answer_head, ":status");
  const unsigned status = status_text ? static_cast<unsigned>(std::atoi(status_text->c_str())) : 502;
  watch->head(status, pairs_of(answer_head));
  h2::Fields to_client{{":status", status_text ? *status_text : "502"}};
  for (auto& f : stripped(answer_head)) to_client.push_back(std::move(f));
  // An answer whose head ended its stream (a HEAD request, 204, 304) ends the same way.
  if (upstream->body_ended()) {
    if (client->respond(to_client, true))
      watch->end();
    else
      watch->discarded();
    co_return;
  }
  if (!client->respond(to_client, false)) {
    watch->discarded();
    upstream->reset(h2::kCancel);
    co_return;
  }
  bool answered = false;  // the whole answer reached the agent
  while (true) {
    auto chunk = co_await upstream->read();
    if (chunk.kind == h2::Stream::Chunk::Kind::data) {
      watch->data(chunk.bytes);
      // The last bytes of an answer that ended without trailers carry its end, in one frame.
      const bool last = upstream->body_ended();
      const bool ok = co_await client->write(chunk.bytes, last);
      upstream->consume(chunk.bytes.size());
      if (!ok) {
        watch->discarded();
        upstream->reset(h2::kCancel);
        break;
      }
      if (last) {
        answered = true;
        watch->end();
        break;
      }
      continue;
    }
    if (chunk.kind == h2::Stream::Chunk::Kind::trailers) {
      watch->trailers(pairs_of(chunk.trailers));
      answered = co_await client->finish(stripped(chunk.trailers));
      if (answered) watch->end(); else watch->discarded();
      break;
    }
    if (chunk.kind == h2::Stream::Chunk::Kind::end) {
      answered = co_await client->finish();
      if (answered) watch->end(); else watch->discarded();
      break;
    }
    // The host broke the body: the agent's stream is reset, without its end.
    watch->failed();
    client->reset(h2::kInternalError);
    break;
  }
  // The request body may still be on its way (a host may answer before it ended).
  while (!pump->done && !client->closed()) co_await pump->finished.wait();
  // A host that answered whole and then stopped the body (RST_STREAM NO_ERROR) lets the
  // agent stop sending it the same way; otherwise its upload would wait forever.
  if (answered && !pump->body_ended && !client->closed() && upstream->closed() &&
      upstream->close_error() == h2::kNoError)
    client->reset(h2::kNoError);
}

asio::awaitable<void> accept_streams(std::shared_ptr<h2::Session> session, std::shared_ptr<ConnState> conn) {
  while (auto stream = co_await session->accept()) {
    asio::co_spawn(conn->executor, forward_h2(std::move(stream), conn), asio::detached);
  }
}

}  // namespace

asio::awaitable<void> wait_upstream_failed(ConnState& conn) { co_await conn.h2_close_notice.wait(); }

asio::awaitable<void> serve_h2(ClientTls& client, std::shared_ptr<ConnState> conn) {
  h2::ServerOptions options;
  options.max_concurrent_streams = 100;
  auto session = h2::Session::make_server(conn->executor, options);
  // The close notice shuts the agent's connection down gracefully.
  asio::co_spawn(
      conn->executor,
      [session, conn]() -> asio::awaitable<void> {
        co_await wait_upstream_failed(*conn);
        if (!session->ended()) session->shutdown_gracefully();
      },
      asio::detached);
  using namespace asio::experimental::awaitable_operators;
  co_await (session->run(client) && accept_streams(session, conn));
  // Lets the watcher go when no notice came.
  conn->h2_close_notice.notify();
  boost::system::error_code ignored;
  client.next_layer().next_layer().shutdown(tcp::socket::shutdown_both, ignored);
}

}  // namespace proxy
