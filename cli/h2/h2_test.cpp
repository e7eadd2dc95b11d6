#include "cli/h2/h2.h"

#include <functional>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

namespace h2 {
namespace {

using namespace std::literals;

using Socket = asio::local::stream_protocol::socket;

// A server and a client session over a socket pair, both driven on one strand.
class H2Test : public ::testing::Test {
 protected:
  H2Test() : strand_(asio::make_strand(io_)), server_socket_(strand_), client_socket_(strand_) {
    asio::local::connect_pair(server_socket_, client_socket_);
    server_ = Session::make_server(strand_, options_);
    client_ = Session::make_client(strand_);
  }

  // Runs `body` next to both sessions until it returns; then the client ends its session.
  void run(std::function<asio::awaitable<void>()> body) {
    asio::co_spawn(strand_, drive(server_, server_socket_), asio::detached);
    asio::co_spawn(strand_, drive(client_, client_socket_), asio::detached);
    bool done = false;
    asio::co_spawn(
        strand_,
        [&]() -> asio::awaitable<void> {
          co_await body();
          done = true;
          client_->terminate();
          co_await client_->wait_ended();
          co_await server_->wait_ended();
        },
        asio::detached);
    io_.run();
    EXPECT_TRUE(done);
  }

  static asio::awaitable<void> drive(std::shared_ptr<Session> session, Socket& socket) {
    co_await session->run(socket);
    boost::system::error_code ignored;
    socket.shutdown(Socket::shutdown_both, ignored);
  }

  // Waits until `done` holds, for at most 5 s.
  asio::awaitable<void> until(std::function<bool()> done) {
    for (int i = 0; i < 5000 && !done(); ++i) {
      asio::steady_timer pause(strand_, std::chrono::milliseconds(1));
      co_await pause.async_wait(asio::use_awaitable);
    }
  }

  static Fields get_head(const std::string& path) {
    return {{":method", "GET"}, {":scheme", "https"}, {":authority", "example.test"}, {":path", path}};
  }

  // Reads the rest of a stream: its body (given back to the window as it comes), its
  // trailers and how it ended.
  struct Drained {
    std::string body;
    Fields trailers;
    Stream::Chunk::Kind last = Stream::Chunk::Kind::end;
    std::uint32_t error = 0;
  };
  static asio::awaitable<Drained> drain(Stream& stream) {
    Drained out;
    while (true) {
      auto chunk = co_await stream.read();
      if (chunk.kind == Stream::Chunk::Kind::data) {
        out.body.append(chunk.bytes);
        stream.consume(chunk.bytes.size());
        continue;
      }
      if (chunk.kind == Stream::Chunk::Kind::trailers) {
        out.trailers = chunk.trailers;
        continue;
      }
      out.last = chunk.kind;
      out.error = chunk.error;
      co_return out;
    }
  }

  asio::io_context io_;
  asio::strand<asio::io_context::executor_type> strand_;
  Socket server_socket_;
  Socket client_socket_;
  ServerOptions options_;
  std::shared_ptr<Session> server_;
  std::shared_ptr<Session> client_;
};

TEST_F(H2Test, BodiesAndTrailersBothWays) {
  run([&]() -> asio::awaitable<void> {
    Fields head = get_head("/v1/messages?beta=1");
    head[0].value = "POST";
    head.push_back({"content-type", "application/json"});
    auto req = client_->request(head, false);
    EXPECT_TRUE(req.has_value());
    if (!req) co_return;
    auto& cs = **req;
    EXPECT_TRUE(co_await cs.write("{\"model\":"sv));
    EXPECT_TRUE(co_await cs.write("\"m\"}"sv));
    const Fields request_trailers{{"x-checksum", "abc"}};
    EXPECT_TRUE(co_await cs.finish(request_trailers));

    auto ss = co_await server_->accept();
    EXPECT_NE(ss, nullptr);
    if (!ss) co_return;
    EXPECT_EQ(ss->head(), head);
    auto got = co_await drain(*ss);
    EXPECT_EQ(got.body, "{\"model\":\"m\"}");
    EXPECT_EQ(got.trailers, request_trailers);
    EXPECT_EQ(got.last, Stream::Chunk::Kind::end);

    const Fields answer{{":status", "200"}, {"content-type", "text/event-stream"}};
    EXPECT_TRUE(ss->respond(answer, false).has_value());
    EXPECT_TRUE(co_await ss->write("data: 1\n\n"sv));
    const Fields answer_trailers{{"grpc-status", "0"}};
    EXPECT_TRUE(co_await ss->finish(answer_trailers));

    EXPECT_EQ(co_await cs.response(), Stream::Answer::head);
    EXPECT_EQ(cs.head(), answer);
    auto back = co_await drain(cs);
    EXPECT_EQ(back.body, "data: 1\n\n");
    EXPECT_EQ(back.trailers, answer_trailers);
    EXPECT_EQ(back.last, Stream::Chunk::Kind::end);
  });
}

TEST_F(H2Test, ALastWriteCarriesTheEndOfItsBody) {
  run([&]() -> asio::awaitable<void> {
    Fields head = get_head("/v1/messages");
    head[0].value = "POST";
    auto cs = *client_->request(head, false);
    EXPECT_TRUE(co_await cs->write("{}"sv, true));
    // The body has ended: nothing more goes, and ending it again changes nothing.
    EXPECT_FALSE(co_await cs->write("x"sv));
    EXPECT_FALSE(co_await cs->write("x"sv, true));
    EXPECT_TRUE(co_await cs->finish());

    auto ss = co_await server_->accept();
    EXPECT_NE(ss, nullptr);
    if (!ss) co_return;
    auto chunk = co_await ss->read();
    EXPECT_EQ(chunk.kind, Stream::Chunk::Kind::data);
    EXPECT_EQ(chunk.bytes, "{}");
    // The end came in the frame of the last bytes.
    EXPECT_TRUE(ss->body_ended());
    ss->consume(chunk.bytes.size());
    EXPECT_EQ((co_await ss->read()).kind, Stream::Chunk::Kind::end);

    // An answer larger than a frame and a window ends with its last frame.
    const std::string answer(300000, 'z');
    EXPECT_TRUE(ss->respond({{":status", "200"}}, false).has_value());
    bool written = false;
    asio::co_spawn(
        strand_,
        [&]() -> asio::awaitable<void> { written = co_await ss->write(answer, true); },
        asio::detached);
    EXPECT_EQ(co_await cs->response(), Stream::Answer::head);
    const auto back = co_await drain(*cs);
    EXPECT_TRUE(written);
    EXPECT_TRUE(back.body == answer);
    EXPECT_EQ(back.last, Stream::Chunk::Kind::end);
  });
}

TEST_F(H2Test, TwoWritersOnOneStreamKeepTheirOrderAndBothFinish) {
  run([&]() -> asio::awaitable<void> {
    Fields head = get_head("/upload");
    head[0].value = "POST";
    auto cs = *client_->request(head, false);
    // More than a window each: both writers wait for the peer at the same time.
    const std::string first(100000, 'a'), second(100000, 'b');
    int finished = 0;
    for (const std::string* piece : {&first, &second}) {
      asio::co_spawn(
          strand_,
          [&, piece]() -> asio::awaitable<void> {
            EXPECT_TRUE(co_await cs->write(*piece));
            if (++finished == 2) {
              EXPECT_TRUE(co_await cs->finish());
            }
          },
          asio::detached);
    }
    auto ss = co_await server_->accept();
    const auto got = co_await drain(*ss);
    EXPECT_EQ(finished, 2);
    EXPECT_TRUE(got.body == first + second);
    EXPECT_EQ(got.last, Stream::Chunk::Kind::end);
  });
}

TEST_F(H2Test, BytesReadAfterTheirStreamClosedGoBackToTheWindowOnce) {
  ClientOptions one_window;
  one_window.window_streams = 1;  // the connection's window is one stream's
  client_ = Session::make_client(strand_, one_window);
  run([&]() -> asio::awaitable<void> {
    // A's answer and its end arrive (B's head comes after them) before A is read. A is
    // more than half a window, so that reading it gives the connection's window back.
    const std::size_t a_size = kStreamWindow * 5 / 8;
    auto a = *client_->request(get_head("/a"), true);
    auto sa = co_await server_->accept();
    EXPECT_TRUE(sa->respond({{":status", "200"}}, false).has_value());
    EXPECT_TRUE(co_await sa->write(std::string(a_size, 'a')));
    EXPECT_TRUE(co_await sa->finish());
    auto b = *client_->request(get_head("/b"), true);
    auto sb = co_await server_->accept();
    EXPECT_TRUE(sb->respond({{":status", "200"}}, false).has_value());
    EXPECT_EQ(co_await b->response(), Stream::Answer::head);
    EXPECT_TRUE(a->closed());
    EXPECT_EQ((co_await drain(*a)).body.size(), a_size);
    // B fills the connection's window; the client holds all of it but one byte.
    EXPECT_TRUE(co_await sb->write(std::string(kStreamWindow, 'b')));
    std::size_t held = 0;
    while (held < static_cast<std::size_t>(kStreamWindow)) {
      auto chunk = co_await b->read();
      if (chunk.kind != Stream::Chunk::Kind::data) break;
      held += chunk.bytes.size();
    }
    EXPECT_EQ(held, static_cast<std::size_t>(kStreamWindow));
    b->consume(1);
    // A request after the consumption: any window update it caused has come before it.
    auto c = *client_->request(get_head("/c"), true);
    EXPECT_NE(co_await server_->accept(), nullptr);
    // One byte given back is not enough for an update: nothing more may be sent yet.
    EXPECT_EQ(server_->peer_connection_window(), 0);
    c->reset();
  });
}

TEST_F(H2Test, ConcurrentStreamsAnsweredOutOfOrder) {
  run([&]() -> asio::awaitable<void> {
    std::vector<std::shared_ptr<Stream>> sent;
    for (const char* path : {"/a", "/b", "/c"}) sent.push_back(*client_->request(get_head(path), true));
    std::vector<std::shared_ptr<Stream>> got;
    for (int i = 0; i < 3; ++i) got.push_back(co_await server_->accept());
    for (auto it = got.rbegin(); it != got.rend(); ++it) {
      const std::string path = *find_field((*it)->head(), ":path");
      EXPECT_TRUE((*it)->respond({{":status", "200"}}, false).has_value());
      EXPECT_TRUE(co_await (*it)->write("answer " + path));
      EXPECT_TRUE(co_await (*it)->finish());
    }
    for (auto& cs : sent) {
      EXPECT_EQ(co_await cs->response(), Stream::Answer::head);
      auto back = co_await drain(*cs);
      EXPECT_EQ(back.last, Stream::Chunk::Kind::end);
      EXPECT_EQ(back.body.substr(0, 7), "answer ");
    }
    const auto again = co_await drain(*sent[1]);  // already drained: the end again
    EXPECT_EQ(again.body, "");
  });
}

TEST_F(H2Test, ResetsTellUnsentFromFailed) {
  struct Case {
    std::uint32_t error;
    bool after_head;
    Stream::Answer answer;
  };
  const Case cases[] = {
      {kRefusedStream, false, Stream::Answer::unsent},
      {kCancel, false, Stream::Answer::failed},
      {kInternalError, true, Stream::Answer::head},
  };
  run([&]() -> asio::awaitable<void> {
    for (const auto& c : cases) {
      auto cs = *client_->request(get_head("/r"), true);
      auto ss = co_await server_->accept();
      if (c.after_head) {
        EXPECT_TRUE(ss->respond({{":status", "200"}}, false).has_value());
        EXPECT_TRUE(co_await ss->write("partial"sv));
      }
      ss->reset(c.error);
      EXPECT_EQ(co_await cs->response(), c.answer) << c.error;
      if (c.after_head) {
        auto back = co_await drain(*cs);
        EXPECT_EQ(back.last, Stream::Chunk::Kind::reset);
        EXPECT_EQ(back.error, c.error);
      }
      EXPECT_FALSE(co_await ss->write("late"sv));
    }
  });
}

TEST_F(H2Test, GracefulShutdownFinishesStreamsInFlightAndAdmitsNoNewOnes) {
  run([&]() -> asio::awaitable<void> {
    auto cs = *client_->request(get_head("/long"), true);
    auto ss = co_await server_->accept();
    server_->shutdown_gracefully();
    // The GOAWAY with the last stream id reaches the client.
    co_await until([&] { return client_->closed(); });
    EXPECT_FALSE(client_->request(get_head("/new"), true).has_value());
    EXPECT_TRUE(ss->respond({{":status", "200"}}, false).has_value());
    EXPECT_TRUE(co_await ss->write("still here"sv));
    EXPECT_TRUE(co_await ss->finish());
    EXPECT_EQ(co_await cs->response(), Stream::Answer::head);
    const auto rest = co_await drain(*cs);
    EXPECT_EQ(rest.body, "still here");
    // Nothing is left: the server's session ends by itself.
    co_await server_->wait_ended();
    EXPECT_EQ(co_await server_->accept(), nullptr);
  });
}

TEST_F(H2Test, AReaderThatDoesNotConsumeStallsTheWriter) {
  run([&]() -> asio::awaitable<void> {
    auto cs = *client_->request(get_head("/big"), true);
    auto ss = co_await server_->accept();
    EXPECT_TRUE(ss->respond({{":status", "200"}}, false).has_value());
    const std::string piece(16384, 'x');
    bool writer_done = false;
    std::size_t written = 0;
    asio::co_spawn(
        strand_,
        [&]() -> asio::awaitable<void> {
          for (int i = 0; i < 64; ++i) {
            if (!co_await ss->write(piece)) break;
            written += piece.size();
          }
          co_await ss->finish();
          writer_done = true;
        },
        asio::detached);
    EXPECT_EQ(co_await cs->response(), Stream::Answer::head);
    // Take bytes without giving them back: at most the stream window arrives.
    std::size_t held = 0;
    while (held < kStreamWindow) {
      auto chunk = co_await cs->read();
      EXPECT_EQ(chunk.kind, Stream::Chunk::Kind::data);
      if (chunk.kind != Stream::Chunk::Kind::data) co_return;
      held += chunk.bytes.size();
    }
    for (int i = 0; i < 20; ++i) {
      asio::steady_timer pause(strand_, std::chrono::milliseconds(2));
      co_await pause.async_wait(asio::use_awaitable);
    }
    EXPECT_FALSE(writer_done);
    EXPECT_LE(written, kStreamWindow + piece.size());
    cs->consume(held);
    auto rest = co_await drain(*cs);
    EXPECT_EQ(held + rest.body.size(), 64 * piece.size());
    EXPECT_TRUE(writer_done);
  });
}

TEST_F(H2Test, BytesHandedOutStayAsTheyWereWhileMoreArrive) {
  run([&]() -> asio::awaitable<void> {
    auto cs = *client_->request(get_head("/a"), true);
    auto ss = co_await server_->accept();
    EXPECT_TRUE(ss->respond({{":status", "200"}}, false).has_value());
    const std::string first(1000, 'a');
    EXPECT_TRUE(co_await ss->write(first));
    EXPECT_EQ(co_await cs->response(), Stream::Answer::head);
    auto chunk = co_await cs->read();
    EXPECT_EQ(chunk.kind, Stream::Chunk::Kind::data);
    const std::string_view handed = chunk.bytes;
    const std::string copy(handed);
    // Given back before the next read: the peer may send far more than the buffer holds.
    cs->consume(handed.size());
    const std::string more(200000, 'b');
    EXPECT_TRUE(co_await ss->write(more, true));
    // A second stream's answer, sent after those bytes, arrives after them.
    auto marker = *client_->request(get_head("/b"), true);
    auto ms = co_await server_->accept();
    EXPECT_TRUE(ms->respond({{":status", "204"}}, true).has_value());
    EXPECT_EQ(co_await marker->response(), Stream::Answer::head);
    EXPECT_TRUE(handed == copy);
    const auto rest = co_await drain(*cs);
    EXPECT_TRUE(copy + rest.body == first + more);
    EXPECT_EQ(rest.last, Stream::Chunk::Kind::end);
  });
}

// A proxy's relay on one strand: the host (`server_`) answers the relay's client session
// (`client_`), and the relay passes the answer on to the agent (`agent_`) through its
// server session (`front_`), each chunk written with the host's stream as its source.
class H2RelayTest : public H2Test {
 protected:
  H2RelayTest() : front_socket_(strand_), agent_socket_(strand_) {
    asio::local::connect_pair(front_socket_, agent_socket_);
    front_ = Session::make_server(strand_, options_);
    agent_ = Session::make_client(strand_);
  }

  void run_relay(std::function<asio::awaitable<void>()> body) {
    asio::co_spawn(strand_, drive(front_, front_socket_), asio::detached);
    asio::co_spawn(strand_, drive(agent_, agent_socket_), asio::detached);
    run([&]() -> asio::awaitable<void> {
      co_await body();
      agent_->terminate();
      co_await agent_->wait_ended();
      co_await front_->wait_ended();
    });
  }

  // Waits until every frame the host sent so far has reached the relay: an answer on a
  // stream of its own, sent after them, has arrived.
  asio::awaitable<void> host_frames_arrived() {
    auto marker = *client_->request(get_head("/marker"), true);
    auto ms = co_await server_->accept();
    EXPECT_TRUE(ms->respond({{":status", "204"}}, true).has_value());
    EXPECT_EQ(co_await marker->response(), Stream::Answer::head);
  }


  Socket front_socket_;
  Socket agent_socket_;
  std::shared_ptr<Session> front_;
  std::shared_ptr<Session> agent_;
};

TEST_F(H2RelayTest, TheHostsWindowOpensAsTheAgentTakesARelayedChunk) {
  run_relay([&]() -> asio::awaitable<void> {
    auto as = *agent_->request(get_head("/a"), true);
    auto fs = co_await front_->accept();
    auto up = *client_->request(get_head("/a"), true);
    auto hs = co_await server_->accept();
    EXPECT_TRUE(hs->respond({{":status", "200"}}, false).has_value());
    EXPECT_TRUE(fs->respond({{":status", "200"}}, false).has_value());
    EXPECT_EQ(co_await up->response(), Stream::Answer::head);
    EXPECT_EQ(co_await as->response(), Stream::Answer::head);

    // Bytes that show their place, so that a chunk out of order or torn at the ring's
    // end would not match.
    std::string body(3 * kStreamWindow + 54321, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
    const std::string prefix(65536 - 1000, '-');

    // The agent holds the relay's prefix without giving it back: a window's worth of the
    // host's bytes then fits only in part.
    EXPECT_TRUE(co_await fs->write(prefix));
    const std::string_view first = std::string_view(body).substr(0, kStreamWindow);
    EXPECT_TRUE(co_await hs->write(first));
    co_await host_frames_arrived();
    auto chunk = co_await up->read();
    EXPECT_EQ(chunk.kind, Stream::Chunk::Kind::data);
    EXPECT_EQ(chunk.bytes.size(), first.size());
    bool relayed = false;
    asio::co_spawn(
        strand_,
        [&, bytes = chunk.bytes]() -> asio::awaitable<void> {
          EXPECT_TRUE(co_await fs->write(bytes, false, up.get()));
          relayed = true;
        },
        asio::detached);
    // What the agent took of it is the host's to send again (the window opens by half of
    // itself at a time), while the rest still waits for the agent's window.
    std::size_t sent = first.size();
    const std::size_t more = kStreamWindow / 2 - 777;
    bool more_sent = false;
    asio::co_spawn(
        strand_,
        [&]() -> asio::awaitable<void> {
          EXPECT_TRUE(co_await hs->write(std::string_view(body).substr(sent, more)));
          more_sent = true;
        },
        asio::detached);
    co_await until([&] { return more_sent; });
    EXPECT_TRUE(more_sent);
    EXPECT_FALSE(relayed);
    sent += more;

    // The rest of the body in pieces of odd sizes, relayed chunk by chunk while the agent
    // reads in steps of its own.
    asio::co_spawn(
        strand_,
        [&]() -> asio::awaitable<void> {
          while (sent < body.size()) {
            const std::size_t n = std::min<std::size_t>(10007, body.size() - sent);
            if (!co_await hs->write(std::string_view(body).substr(sent, n))) co_return;
            sent += n;
          }
          EXPECT_TRUE(co_await hs->finish());
        },
        asio::detached);
    bool agent_done = false;
    std::string got;
    asio::co_spawn(
        strand_,
        [&]() -> asio::awaitable<void> {
          got = (co_await drain(*as)).body;
          agent_done = true;
        },
        asio::detached);
    co_await until([&] { return relayed; });
    bool ended = false;
    while (!ended) {
      auto next = co_await up->read();
      if (next.kind != Stream::Chunk::Kind::data) {
        EXPECT_EQ(next.kind, Stream::Chunk::Kind::end);
        break;
      }
      ended = up->body_ended();
      EXPECT_TRUE(co_await fs->write(next.bytes, ended, up.get()));
    }
    if (!ended) {
      EXPECT_TRUE(co_await fs->finish());
    }
    co_await until([&] { return agent_done; });
    EXPECT_EQ(got.size(), prefix.size() + body.size());
    EXPECT_TRUE(got == prefix + body);
  });
}

}  // namespace
}  // namespace h2
