// HTTP/2 on an intercepted connection: every stream of the agent is its own task,
// forwarded as a stream of the connection's one HTTP/2 upstream connection. The stream's
// bytes are given back to the sending peer's window only once the other side has taken
// them, so a reader that stalls stalls its writer instead of filling the proxy.
//
// The upstream slot is inspected and replaced under the connection's lock, held also for
// the whole of a reconnect, so that streams which all find the connection closed wait for
// one new connection. No lock is held while a request is in flight.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/http/fields.hpp>

#include "cli/capture/proxy_internal.h"
#include "cli/capture/recording.h"
#include "cli/capture/upstream_uri.h"
#include "cli/capture_shape/headers.h"
#include "cli/proxy/uri_headers.h"
#include "base/unicode.h"

namespace capture {
namespace {

namespace http = beast::http;

capture_shape::HeaderList pairs_of(const h2::Fields& fields) {
  std::vector<capture_shape::RawHeader> raw;
  for (const auto& f : fields)
    if (!f.name.starts_with(':')) raw.push_back({f.name, f.value});
  return capture_shape::header_pairs(raw);
}

// The regular fields of `fields` without the hop-by-hop ones.
h2::Fields end_to_end(const h2::Fields& fields) {
  http::fields map;
  for (const auto& f : fields)
    if (!f.name.starts_with(':')) map.insert(f.name, f.value);
  proxy::strip_hop_by_hop_headers(map);
  h2::Fields out;
  for (const auto& f : map)
    out.push_back({base::ascii::lower(std::string_view(f.name_string().data(), f.name_string().size())),
                   std::string(f.value().data(), f.value().size())});
  return out;
}

std::string field(const h2::Fields& fields, std::string_view name) {
  const std::string* value = h2::find_field(fields, name);
  return value ? *value : std::string();
}

// A usable sender, reconnecting once under the lock when the slot's connection is closed.
asio::awaitable<std::shared_ptr<H2Sender>> take_sender(ConnectionContext& context) {
  co_await context.slot_lock.lock();
  std::shared_ptr<H2Sender> sender;
  if (context.h2_slot && !context.h2_slot->closed()) sender = context.h2_slot;
  if (!sender) {
    if (auto up = co_await connect_upstream(context, true)) {
      context.h2_slot = start_h2_sender(context.executor, std::move(up));
      sender = context.h2_slot;
    }
  }
  context.slot_lock.unlock();
  co_return sender;
}

// Streams the client's request body (and trailers) to the upstream stream.
asio::awaitable<void> pump_request(std::shared_ptr<h2::Stream> from, std::shared_ptr<h2::Stream> to,
                                   RecordingRequestBody body) {
  while (true) {
    auto chunk = co_await from->read();
    switch (chunk.kind) {
      case h2::Stream::Chunk::Kind::data: {
        body.data(chunk.bytes);
        const std::size_t n = chunk.bytes.size();
        // The last bytes of a body that ended without trailers carry its end.
        const bool last = from->body_ended();
        const bool taken = co_await to->write(chunk.bytes, last);
        from->consume(n);
        if (!taken) {
          body.error();
          from->reset(h2::kCancel);
          co_return;
        }
        if (last) {
          body.end();
          co_return;
        }
        break;
      }
      case h2::Stream::Chunk::Kind::trailers:
        body.end();
        co_await to->finish(chunk.trailers);
        co_return;
      case h2::Stream::Chunk::Kind::end:
        body.end();
        co_await to->finish();
        co_return;
      case h2::Stream::Chunk::Kind::reset:
        body.error();
        to->reset(h2::kCancel);
        co_return;
    }
  }
}

asio::awaitable<void> answer_502(h2::Stream& stream, std::optional<PendingExchange>& pending) {
  if (pending) {
    finish_exchange(std::move(*pending), std::nullopt);
    pending.reset();
  }
  (void)stream.respond({{":status", "502"}}, true);
  co_return;
}

asio::awaitable<void> forward_and_record_h2(std::shared_ptr<h2::Stream> stream,
                                            std::shared_ptr<ConnectionContext> context) {
  const h2::Fields& head = stream->head();
  const std::string method = field(head, ":method");
  const std::string uri = proxy::clone_uri(field(head, ":path"));

  std::optional<PendingExchange> pending;
  if (context->record_index && !context->state->log->exchanges_full()) {
    pending.emplace();
    pending->method = method;
    pending->uri = uri;
    pending->request_headers = pairs_of(head);
    pending->log = context->state->log;
    pending->connection = *context->record_index;
  }
  const std::string* te = h2::find_field(head, "te");
  const bool trailers = te != nullptr && te->size() == 8 && base::ascii::lower(*te) == "trailers";
  h2::Fields fields = end_to_end(head);

  RecordingRequestBody body = wrap_request_body(pending ? pending->request_body : nullptr, false);
  auto target = upstream_https_uri(context->host, context->port, uri);
  if (!target) {
    co_await answer_502(*stream, pending);
    co_return;
  }
  // "https://" authority path: the authority always names the CONNECT target.
  const std::string_view rest = std::string_view(*target).substr(8);
  const std::string authority(rest.substr(0, rest.find('/')));
  h2::Fields request{{":method", method}, {":scheme", "https"}, {":authority", authority}, {":path", uri}};
  for (auto& f : fields) request.push_back(std::move(f));
  if (trailers) request.push_back({"te", "trailers"});

  auto sender = co_await take_sender(*context);
  if (!sender) {
    co_await answer_502(*stream, pending);
    co_return;
  }
  // A request whose head ended its stream goes on the same way, without a pump.
  const bool bodyless = stream->body_ended();
  auto sent = sender->session->request(request, bodyless);
  if (!sent) {
    co_await answer_502(*stream, pending);
    co_return;
  }
  std::shared_ptr<h2::Stream> upstream = *sent;
  if (bodyless)
    body.end();
  else
    asio::co_spawn(context->executor, pump_request(stream, upstream, std::move(body)), asio::detached);

  if (co_await upstream->response() != h2::Stream::Answer::head) {
    co_await answer_502(*stream, pending);
    co_return;
  }
  const h2::Fields& answer = upstream->head();
  const std::string status_text = field(answer, ":status");
  const unsigned status = status_text.empty() ? 502u : static_cast<unsigned>(std::stoul(status_text));
  if (pending) pending->response = RecordedResponse{static_cast<std::uint16_t>(status), pairs_of(answer)};
  h2::Fields response{{":status", status_text}};
  for (auto& f : end_to_end(answer)) response.push_back(std::move(f));
  RecordingResponseBody recording = RecordingResponseBody::recording(std::move(pending));
  if (!stream->respond(response, false)) {
    upstream->reset(h2::kCancel);
    co_return;
  }
  while (true) {
    auto chunk = co_await upstream->read();
    switch (chunk.kind) {
      case h2::Stream::Chunk::Kind::data: {
        recording.data(chunk.bytes);
        // The last bytes of an answer that ended without trailers carry its end. The host's
        // window opens again as the agent's session takes the bytes.
        const bool last = upstream->body_ended();
        const bool taken = co_await stream->write(chunk.bytes, last, upstream.get());
        if (!taken) {
          upstream->reset(h2::kCancel);
          co_return;  // the client went away: the dropped body finishes the exchange
        }
        if (last) {
          recording.end();
          co_return;
        }
        break;
      }
      case h2::Stream::Chunk::Kind::trailers:
        co_await stream->finish(chunk.trailers);
        recording.end();
        co_return;
      case h2::Stream::Chunk::Kind::end:
        co_await stream->finish();
        recording.end();
        co_return;
      case h2::Stream::Chunk::Kind::reset:
        stream->reset(h2::kInternalError);
        recording.error();
        co_return;
    }
  }
}

}  // namespace

std::shared_ptr<H2Sender> start_h2_sender(const Executor& executor, std::unique_ptr<Upstream> connection) {
  auto sender = std::make_shared<H2Sender>(executor);
  sender->session = h2::Session::make_client(executor);
  sender->connection = std::shared_ptr<Upstream>(std::move(connection));
  asio::co_spawn(
      executor,
      [session = sender->session, up = sender->connection]() -> asio::awaitable<void> {
        co_await session->run(up->stream);
        boost::system::error_code ignored;
        up->stream.next_layer().close(ignored);
      },
      asio::detached);
  return sender;
}

asio::awaitable<void> serve_h2(proxy::ClientTls& client, std::shared_ptr<ConnectionContext> context) {
  auto server = h2::Session::make_server(context->executor);
  auto accept = [&]() -> asio::awaitable<void> {
    while (auto stream = co_await server->accept())
      asio::co_spawn(context->executor, forward_and_record_h2(std::move(stream), context), asio::detached);
  };
  using namespace asio::experimental::awaitable_operators;
  co_await (server->run(client) && accept());
  // The streams still running hold the context; the upstream goes with the last of them.
  boost::system::error_code ignored;
  client.next_layer().next_layer().shutdown(tcp::socket::shutdown_both, ignored);
}

}  // namespace capture
