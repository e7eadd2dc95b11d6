// The HTTP/2 server session on any bytes from a client: the client preface, then the
// input, written to one end of a socket pair whose other end the session runs on, then
// the end of the client's sending. Every stream that arrives is answered with a short
// body while its request body is read and given back; whatever the frames, the run ends
// once the client's bytes have, and every stream task ends with it.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/strand.hpp>

#include "cli/h2/h2.h"
#include "fuzz/fuzz_check.h"

namespace {

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

asio::awaitable<void> serve_stream(std::shared_ptr<h2::Stream> stream, int& open) {
  ++open;
  if (stream->respond({{":status", "200"}, {"content-type", "text/plain"}}, false)) {
    (void)co_await stream->write("answer");
    (void)co_await stream->finish();
  }
  while (true) {
    auto chunk = co_await stream->read();
    if (chunk.kind != h2::Stream::Chunk::Kind::data) break;
    stream->consume(chunk.bytes.size());
  }
  --open;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  // The client's bytes all fit in the socket's buffer; what the session writes back is
  // read out below, so neither side waits for the other.
  int room = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  std::string input(kPreface);
  input.append(reinterpret_cast<const char*>(data), size);
  std::size_t sent = 0;
  while (sent < input.size()) {
    const ssize_t n = ::send(fds[1], input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fds[1], SHUT_WR);

  asio::io_context io(1);
  auto strand = asio::make_strand(io);
  Socket server(strand, asio::local::stream_protocol(), fds[0]);
  Socket client(io, asio::local::stream_protocol(), fds[1]);
  auto session = h2::Session::make_server(strand);
  int open = 0;
  bool ran = false;
  asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        co_await session->run(server);
        ran = true;
        // The client's reader ends with the connection.
        boost::system::error_code ignored;
        server.close(ignored);
      },
      asio::detached);
  asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        while (auto stream = co_await session->accept()) asio::co_spawn(strand, serve_stream(stream, open), asio::detached);
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        char sink[16384];
        while (true) {
          auto [ec, n] = co_await client.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
          if (ec) break;
        }
      },
      asio::detached);
  io.run();
  FUZZ_CHECK(ran);
  FUZZ_CHECK(open == 0);
  return 0;
}
