// The proxies' TLS stream against OpenSSL's own stream (through Asio) as its peer, over
// loopback: writes of every size, in place and on the sealing lane, arrive whole and in
// order also when the socket keeps filling up; a write on its way ends when its socket is
// closed, and nothing of it reaches the connection that takes the closed descriptor's
// number next; a read that does not wait gives what is held and never blocks.
#include "cli/proxy/tls_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "cli/proxy/proxy_testing.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Socket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7) % 251);
  return s;
}

// A connected pair on loopback: the stream under test as the TLS client, OpenSSL's own
// stream as the server. With `socket_buffer`, both ends get kernel buffers that small, so
// that a writer soon finds the socket without room.
struct Pair {
  asio::io_context io{1};
  asio::ssl::context server_ctx{asio::ssl::context::tls_server};
  asio::ssl::context client_ctx{asio::ssl::context::tls_client};
  std::unique_ptr<proxy::TlsStream<Socket>> client;
  std::unique_ptr<asio::ssl::stream<Socket>> server;
  tcp::acceptor acceptor{io};

  explicit Pair(int socket_buffer = 0) {
    proxy::testing::TestCa ca("Tls Stream Test CA");
    const auto leaf = ca.leaf({"IP:127.0.0.1"});
    server_ctx.use_certificate_chain(asio::buffer(leaf.cert_pem));
    server_ctx.use_private_key(asio::buffer(leaf.key_pem), asio::ssl::context::pem);
    client_ctx.set_verify_mode(asio::ssl::verify_none);
    acceptor.open(tcp::v4());
    if (socket_buffer > 0) acceptor.set_option(asio::socket_base::receive_buffer_size(socket_buffer));
    acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    acceptor.listen();
    Socket a(io);
    a.open(tcp::v4());
    if (socket_buffer > 0) a.set_option(asio::socket_base::send_buffer_size(socket_buffer));
    a.connect(acceptor.local_endpoint());
    Socket b(io);
    acceptor.accept(b);
    client = std::make_unique<proxy::TlsStream<Socket>>(std::move(a), client_ctx);
    server = std::make_unique<asio::ssl::stream<Socket>>(std::move(b), server_ctx);
    bool client_done = false, server_done = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto [ec] = co_await client->async_handshake(asio::ssl::stream_base::client, kTuple);
          EXPECT_FALSE(ec) << ec.message();
          client_done = true;
        },
        asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto [ec] = co_await server->async_handshake(asio::ssl::stream_base::server, kTuple);
          EXPECT_FALSE(ec) << ec.message();
          server_done = true;
        },
        asio::detached);
    io.run();
    io.restart();
    EXPECT_TRUE(client_done && server_done);
  }
};

struct Reader {
  const char* name;
  int socket_buffer;       // 0: the system's
  std::size_t read_piece;  // what the peer takes a read
  bool in_place;           // the writer never hands a write to the sealing lane
};

TEST(TlsStream, WritesOfEverySizeArriveWholeAndInOrder) {
  // Below, at and above the sealing lane's bound, a frame of 64 KiB with its framing, more
  // than one piece, and small pieces of one buffer sequence; with the lane and without.
  const std::vector<std::vector<std::size_t>> writes = {
      {1},     {1000},  {proxy::TlsStream<Socket>::kSealAway - 1}, {proxy::TlsStream<Socket>::kSealAway},
      {65560}, {200000}, {10, 20000, 30},                          {5, 6, 7},
      {131073}};
  std::size_t total = 0;
  for (const auto& w : writes)
    for (const std::size_t n : w) total += n;
  const std::string expected = pattern(total);
  const Reader readers[] = {{"prompt", 0, 1 << 20, false},
                            {"slow, with small buffers", 16384, 4096, false},
                            {"prompt, every write sealed in place", 0, 1 << 20, true},
                            {"slow, every write sealed in place", 16384, 4096, true}};
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    Pair p(reader.socket_buffer);
    p.client->seal_in_place(reader.in_place);
    std::string received;
    bool written = false;
    asio::co_spawn(
        p.io,
        [&]() -> asio::awaitable<void> {
          std::size_t at = 0;
          for (const auto& w : writes) {
            std::vector<asio::const_buffer> pieces;
            std::size_t size = 0;
            for (const std::size_t n : w) {
              pieces.emplace_back(expected.data() + at + size, n);
              size += n;
            }
            auto [ec, n] = co_await asio::async_write(*p.client, pieces, proxy::TransferWhole(), kTuple);
            EXPECT_FALSE(ec) << ec.message();
            EXPECT_EQ(n, size);
            at += size;
          }
          written = true;
        },
        asio::detached);
    asio::co_spawn(
        p.io,
        [&]() -> asio::awaitable<void> {
          std::vector<char> piece(reader.read_piece);
          while (received.size() < total) {
            auto [ec, n] = co_await p.server->async_read_some(asio::buffer(piece), kTuple);
            if (ec) {
              ADD_FAILURE() << ec.message();
              break;
            }
            received.append(piece.data(), n);
          }
        },
        asio::detached);
    p.io.run();
    EXPECT_TRUE(written);
    ASSERT_EQ(received.size(), total);
    EXPECT_TRUE(received == expected) << "the bytes differ";
  }
}

TEST(TlsStream, AWriteOnItsWayEndsWhenItsSocketClosesAndSendsNothingElsewhere) {
  // The peer reads nothing: a write of 1 MiB cannot finish in buffers this small.
  Pair p(16384);
  const std::string big = pattern(1 << 20);
  // The sealing lane is held busy until the socket is closed and its number taken by the
  // next connection, so that the write's first batch is sealed and sent only then.
  const auto lane = asio::use_service<proxy::TlsOffload>(p.io).executor();
  ASSERT_TRUE(lane);
  std::promise<void> go;
  asio::post(*lane, [released = go.get_future().share()] { released.wait(); });
  std::optional<boost::system::error_code> result;
  asio::async_write(*p.client, asio::buffer(big), proxy::TransferWhole(),
                    [&](boost::system::error_code ec, std::size_t) { result = ec; });
  std::optional<Socket> next_client;
  Socket next_server(p.io);
  int closed_fd = -1;
  asio::post(p.io, [&] {
    closed_fd = p.client->next_layer().native_handle();
    boost::system::error_code ignored;
    p.client->next_layer().close(ignored);
    next_client.emplace(p.io);
    next_client->connect(p.acceptor.local_endpoint());
    p.acceptor.accept(next_server);
    go.set_value();
  });
  p.io.run();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result) << "a write of 1 MiB into a socket that was closed ended well";
  EXPECT_EQ(next_client->native_handle(), closed_fd) << "the next connection did not get the closed number";
  // The next connection carries its own bytes and nothing before or after them.
  asio::write(*next_client, asio::buffer(std::string("only this")));
  next_client->shutdown(tcp::socket::shutdown_send);
  std::string got;
  boost::system::error_code ec;
  asio::read(next_server, asio::dynamic_buffer(got), ec);
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_TRUE(got == "only this") << got.size() << " bytes arrived instead";
}

TEST(TlsStream, AReadThatDoesNotWaitGivesWhatIsHeldAndNeverBlocks) {
  Pair p;
  const std::string sent = pattern(40000);  // more than two whole records
  std::string got;
  long first_now = 0;
  long after_all = 0;
  long after_end = 0;
  boost::system::error_code end_ec, now_ec;
  asio::co_spawn(
      p.io,
      [&]() -> asio::awaitable<void> {
        auto [wec, wn] = co_await asio::async_write(*p.server, asio::buffer(sent), kTuple);
        EXPECT_FALSE(wec);
        // A small read leaves most of the first record decrypted and held.
        std::array<char, 1000> small;
        auto [ec, n] = co_await p.client->async_read_some(asio::buffer(small), kTuple);
        EXPECT_FALSE(ec);
        got.append(small.data(), n);
        std::vector<char> room(65536);
        first_now = p.client->read_now(room.data(), room.size(), now_ec);
        if (first_now > 0) got.append(room.data(), static_cast<std::size_t>(first_now));
        while (got.size() < sent.size()) {
          auto [rec, rn] = co_await p.client->async_read_some(asio::buffer(room), kTuple);
          if (rec) break;
          got.append(room.data(), rn);
        }
        // Everything is read: nothing now, at once.
        after_all = p.client->read_now(room.data(), room.size(), now_ec);
        // The peer's close_notify (its shutdown then waits for ours, which never comes):
        // the end, for this read and the next.
        p.server->async_shutdown([](boost::system::error_code) {});
        auto [eec, en] = co_await p.client->async_read_some(asio::buffer(room), kTuple);
        end_ec = eec;
        after_end = p.client->read_now(room.data(), room.size(), now_ec);
        boost::system::error_code ignored;
        p.server->lowest_layer().close(ignored);
      },
      asio::detached);
  p.io.run();
  EXPECT_GT(first_now, 0);
  EXPECT_TRUE(got == sent) << "the bytes differ";
  EXPECT_EQ(after_all, 0);
  EXPECT_EQ(end_ec, asio::error::eof);
  EXPECT_EQ(after_end, -1);
  EXPECT_EQ(now_ec, asio::error::eof);
}

}  // namespace
