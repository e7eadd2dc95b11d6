// The proxy end to end: raw clients for the CONNECT front and the tunnel, openssl
// s_client for the TLS front, curl and a Beast client for the forwarding, against the
// Node.js stubs of testdata/ certified by a test root given as the extra roots file.
#include "cli/proxy/proxy.h"

#include <dirent.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "cli/proxy/connect.h"
#include "cli/proxy/proxy_fixture_testing.h"

namespace proxy {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using testing::Child;
using testing::RawClient;
using testing::TestCa;
using testing::ProxyTest;
using testing::Stub;
using testing::pattern;
using testing::resident_bytes;
using testing::kSource;

// A TLS client that goes through the proxy with CONNECT and speaks HTTP/1.1 with Beast.
class TunnelClient {
 public:
  TunnelClient(std::uint16_t proxy_port, const std::filesystem::path& ca, const std::string& target,
               const std::string& sni)
      : ssl_(asio::ssl::context::tls_client), stream_(io_, ssl_) {
    ssl_.load_verify_file(ca.string());
    ssl_.set_verify_mode(asio::ssl::verify_peer);
    auto& socket = stream_.next_layer();
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), proxy_port));
    const std::string head = "CONNECT " + target + " HTTP/1.1\r\n\r\n";
    asio::write(socket, asio::buffer(head));
    std::string answer(kResponse200.size(), '\0');
    asio::read(socket, asio::buffer(answer));
    ok_ = answer == kResponse200;
    SSL_set_tlsext_host_name(stream_.native_handle(), sni.c_str());
    SSL_set1_host(stream_.native_handle(), sni.c_str());
    boost::system::error_code ec;
    stream_.handshake(asio::ssl::stream_base::client, ec);
    ok_ = ok_ && !ec;
  }
  bool ok() const { return ok_; }
  asio::ssl::stream<tcp::socket>& stream() { return stream_; }
  beast::flat_buffer& buffer() { return buffer_; }

  http::response<http::string_body> get(const std::string& target, http::fields extra = {},
                                        boost::system::error_code* error = nullptr) {
    return request(http::verb::get, target, std::move(extra), error);
  }

  http::response<http::string_body> request(http::verb verb, const std::string& target, http::fields extra = {},
                                            boost::system::error_code* error = nullptr, std::string body = {}) {
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "api.test");
    for (const auto& f : extra) req.set(f.name_string(), f.value());
    if (!body.empty()) {
      req.body() = std::move(body);
      req.prepare_payload();
    }
    http::response<http::string_body> res;
    boost::system::error_code ec;
    http::write(stream_, req, ec);
    if (!ec) {
      http::response_parser<http::string_body> parser;
      parser.body_limit(boost::none);
      if (verb == http::verb::head) parser.skip(true);
      http::read(stream_, buffer_, parser, ec);
      res = parser.release();
    }
    if (error) *error = ec;
    return res;
  }

 private:
  asio::io_context io_;
  asio::ssl::context ssl_;
  asio::ssl::stream<tcp::socket> stream_;
  beast::flat_buffer buffer_;
  bool ok_ = false;
};

TEST_F(ProxyTest, FixedAnswersToRawClients) {
  start(1);
  struct Case {
    std::string sent;
    std::string_view answer;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", kResponse405},
      {"connect api.test:443 HTTP/1.1\r\n\r\n", kResponse405},
      {"GET / HTTP/2.0\r\n\r\n", kResponse400},
      {"CONNECT a:0 HTTP/1.1\r\n\r\n", kResponse400},
      {"CONNECT api.test HTTP/1.1\r\n\r\n", kResponse400},
      {"CONNECT  a:1 HTTP/1.1\r\n\r\n", kResponse400},
      {"CONNECT 127.0.0.1:1 HTTP/1.1\r\n\r\n", kResponse502},
      // A client that closes before the end of its head gets nothing.
      {"CONNECT 127.0.0.1:1 HTTP/1.1\r\n", ""},
      // A head longer than the limit without its end is closed at once.
      {"CONNECT a:1 HTTP/1.1\r\nX: " + std::string(20000, 'x'), ""},
  };
  for (const auto& c : cases) {
    RawClient client("127.0.0.1", handle_.port);
    ASSERT_TRUE(client.connected());
    client.send(c.sent);
    if (c.answer.empty() && c.sent.size() < 100) client.shutdown_send();
    EXPECT_EQ(client.read_to_end(), c.answer) << c.sent;
  }
  EXPECT_EQ(kResponse405.size(), 89u);
  EXPECT_EQ(kResponse400.size(), 66u);
  EXPECT_EQ(kResponse502.size(), 66u);
}

TEST_F(ProxyTest, AHeadThatTakesTooLongIsClosedUnanswered) {
  // The limit is 30 s; a short one stands in for it here.
  head_time_ = std::chrono::milliseconds(200);
  start(1);
  struct Case {
    std::string sent;
    std::string_view answer;
  };
  const Case cases[] = {
      {"", ""},
      {"CONNECT 127.0.0.1:1 HTTP/1.1\r\n", ""},
      // A head that ends in time is answered as always.
      {"CONNECT 127.0.0.1:1 HTTP/1.1\r\n\r\n", kResponse502},
  };
  for (const auto& c : cases) {
    RawClient client("127.0.0.1", handle_.port);
    ASSERT_TRUE(client.connected());
    client.send(c.sent);
    // The client keeps its side open: only the limit can end the head.
    EXPECT_EQ(client.read_to_end(), c.answer) << c.sent;
    EXPECT_TRUE(client.closed_by_peer()) << c.sent;
  }
}

TEST_F(ProxyTest, TunnelToIpv6WithEarlyBytesAndHalfCloses) {
  Child echo({"node", kSource + "/cli/proxy/testdata/echo6.js"});
  auto line = echo.line();
  ASSERT_TRUE(line && line->starts_with("port "));
  start(1);
  RawClient client("127.0.0.1", handle_.port);
  // Bare line feeds, HTTP/1.0, and bytes in the same packet as the head.
  client.send("CONNECT [::1]:" + line->substr(5) + " HTTP/1.0\n\nearly");
  EXPECT_EQ(client.read_exactly(kResponse200.size() + 5), std::string(kResponse200) + "early");
  client.send(" and late");
  EXPECT_EQ(client.read_exactly(9), " and late");
  client.shutdown_send();
  // The echo server sees the end, half-closes its side, and the client sees that.
  EXPECT_EQ(echo.line(), "closed 14");
  EXPECT_EQ(client.read_to_end(), "");
}

TEST_F(ProxyTest, ListenerThreadsAndStop) {
  Child echo({"node", kSource + "/cli/proxy/testdata/echo6.js"});
  auto line = echo.line();
  ASSERT_TRUE(line && line->starts_with("port "));
  start(1);
  // Loopback 127.0.0.1 only: another loopback address is refused.
  RawClient other("127.0.0.2", handle_.port);
  EXPECT_FALSE(other.connected());

  // The threads name themselves as they start.
  int named = 0;
  for (int attempt = 0; attempt < 500 && named != 3; ++attempt) {
    if (attempt > 0) usleep(20'000);
    named = 0;
    if (DIR* d = opendir("/proc/self/task")) {
      while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "morvenet-proxy") ++named;
      }
      closedir(d);
    }
  }
  EXPECT_EQ(named, 3);

  RawClient client("127.0.0.1", handle_.port);
  client.send("CONNECT [::1]:" + line->substr(5) + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.read_exactly(kResponse200.size()), kResponse200);
  stop_proxy(handle_);
  stop_proxy(handle_);
  // The tunnel was closed by the stop.
  EXPECT_EQ(client.read_to_end(), "");
  RawClient after("127.0.0.1", handle_.port);
  EXPECT_FALSE(after.connected());
}

TEST_F(ProxyTest, ConnectionsOfAnotherUserAreClosedUnanswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  start(1);
  sockaddr_in proxy_address{};
  proxy_address.sin_family = AF_INET;
  proxy_address.sin_port = htons(handle_.port);
  proxy_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  static constexpr char kRequest[] = "GET / HTTP/1.1\r\n\r\n";
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls in the child of a threaded process.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&proxy_address), sizeof proxy_address) != 0) _exit(101);
    ::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL);
    char buffer[256];
    ssize_t total = 0, n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) total += n;
    _exit(static_cast<int>(total > 99 ? 99 : total));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Our own user is answered.
  RawClient own("127.0.0.1", handle_.port);
  own.send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(own.read_to_end(), kResponse405);
}

TEST_F(ProxyTest, AlpnOfTheInterceptingServer) {
  Stub stub = start_stub();
  start(stub.port);
  struct Case {
    std::string offer;
    std::string expect;
  };
  const Case cases[] = {
      {"h2,http/1.1", "ALPN protocol: http/1.1"},
      {"http/1.1,h2", "ALPN protocol: http/1.1"},
      {"http/1.1", "ALPN protocol: http/1.1"},
      {"h2", "ALPN protocol: h2"},
      {"foo", "alert number 120"},
  };
  for (const auto& c : cases) {
    const std::string out = testing::run_output(
        {"sh", "-c",
         "echo | openssl s_client -proxy 127.0.0.1:" + std::to_string(handle_.port) +
             " -connect api.test:443 -servername api.test -alpn " + c.offer + " -CAfile " +
             (dir_ / "local-ca.pem").string() + " 2>&1"});
    EXPECT_NE(out.find(c.expect), std::string::npos) << c.offer << "\n" << out;
  }
  // No request was made, yet the host's connection was opened beside each handshake that
  // agreed on a protocol: the four, not the refused one.
  EXPECT_EQ(lines_until_quiet(stub),
            (std::vector<std::string>{"connection 1", "connection 2", "connection 3", "connection 4"}));
}

TEST_F(ProxyTest, BodiesArriveUnchangedOverOneUpstreamConnection) {
  Stub stub = start_stub();
  start(stub.port);
  const std::string upload = pattern(3 << 20);
  testing::write_text(dir_ / "upload.bin", upload);
  int code = -1;
  curl({"-o", (dir_ / "echo.bin").string(), "--data-binary", "@" + (dir_ / "upload.bin").string(),
        "https://api.test/echo", "-o", (dir_ / "big.bin").string(), "https://api.test/bytes?n=67108864"},
       &code);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(testing::read_text(dir_ / "echo.bin") == upload);
  EXPECT_TRUE(testing::read_text(dir_ / "big.bin") == pattern(64u << 20));
  const auto lines = lines_until_quiet(stub);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "connection 1"), 1);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("connection"); }), 1);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("request"); }), 2);
}

TEST_F(ProxyTest, ANewConnectionResumesTheSessionTheHostGave) {
  Stub stub = start_stub();
  start(stub.port);
  // Each agent connection opens an upstream connection of its own.
  for (const std::string want : {"full", "resumed", "resumed"}) {
    TunnelClient client(handle_.port, dir_ / "local-ca.pem", "api.test:443", "api.test");
    ASSERT_TRUE(client.ok());
    EXPECT_EQ(client.get("/tls").body(), want);
  }
}

TEST_F(ProxyTest, IdleCloseOfTheHostOpensANewConnectionWithoutResending) {
  Stub stub = start_stub("good", {"--idle-ms", "200"});
  start(stub.port);
  TunnelClient client(handle_.port, dir_ / "local-ca.pem", "api.test:443", "api.test");
  ASSERT_TRUE(client.ok());
  EXPECT_EQ(client.get("/status?code=204").result_int(), 204u);
  // Long enough for the host's idle close to arrive (Node closes about a second after its
  // keep-alive time).
  auto first = lines_until_quiet(stub, 3);
  EXPECT_EQ(client.get("/status?code=200").result_int(), 200u);
  auto second = lines_until_quiet(stub, 1);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(std::count_if(first.begin(), first.end(), [](auto& l) { return l.starts_with("connection"); }), 2);
  EXPECT_EQ(std::count_if(first.begin(), first.end(), [](auto& l) { return l.starts_with("request"); }), 2);
}

TEST_F(ProxyTest, HopByHopHeadersNeverCross) {
  Stub stub = start_stub();
  start(stub.port);
  TunnelClient client(handle_.port, dir_ / "local-ca.pem", "API.test:443", "api.test");
  ASSERT_TRUE(client.ok());
  http::fields extra;
  extra.set("Connection", "x-secret");
  extra.set("X-Secret", "1");
  extra.set("Keep-Alive", "timeout=5");
  extra.set("TE", "trailers");
  extra.set("Proxy-Authorization", "Basic eA==");
  extra.set("X-Kept", "yes");
  auto res = client.get("/headers", extra);
  ASSERT_EQ(res.result_int(), 200u);
  for (std::string_view gone : {"x-secret", "keep-alive", "te", "proxy-authorization", "connection"})
    EXPECT_EQ(res.body().find("\"" + std::string(gone) + "\""), std::string::npos) << gone << " " << res.body();
  EXPECT_NE(res.body().find("\"yes\""), std::string::npos) << res;
  EXPECT_EQ(res.count("x-hop"), 0u);
  EXPECT_EQ(res.count("keep-alive"), 0u);
}

TEST_F(ProxyTest, ChunkedAnswersKeepTheirTrailers) {
  Stub stub = start_stub();
  start(stub.port);
  TunnelClient client(handle_.port, dir_ / "local-ca.pem", "api.test:443", "api.test");
  ASSERT_TRUE(client.ok());
  auto res = client.get("/v1/trailers");
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res.body(), "body before trailers");
  // Beast's parser adds the trailer to the fields; the announcing Trailer field is a
  // hop-by-hop one and stays behind.
  EXPECT_EQ(res["x-done"], "yes");
  EXPECT_EQ(res.count("trailer"), 0u);
  // The connection goes on after the last chunk.
  EXPECT_EQ(client.get("/status?code=204").result_int(), 204u);
  ASSERT_TRUE(meter(0));
  EXPECT_EQ(meter(0)->calls(), (std::vector<std::string>{"head 200", "data", "end"}));
}

TEST_F(ProxyTest, AnswersWithoutABodyEndWithTheirHead) {
  Stub stub = start_stub();
  start(stub.port);
  TunnelClient client(handle_.port, dir_ / "local-ca.pem", "api.test:443", "api.test");
  ASSERT_TRUE(client.ok());
  // The host names chunked framing in its answer to HEAD, and sends no body.
  auto head = client.request(http::verb::head, "/v1/chunked");
  EXPECT_EQ(head.result_int(), 200u);
  EXPECT_EQ(head.chunked(), true) << head;
  auto not_modified = client.get("/status?code=304");
  EXPECT_EQ(not_modified.result_int(), 304u);
  // Nothing of a body followed either head: the next answer on the connection is whole.
  boost::system::error_code ec;
  auto next = client.get("/v1/chunked", {}, &ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(next.result_int(), 200u);
  EXPECT_EQ(next.body(), "chunked body");
}

TEST_F(ProxyTest, AClientWaitingToSendItsBodyIsLetGoOn) {
  Stub stub = start_stub();
  start(stub.port);
  TunnelClient client(handle_.port, dir_ / "local-ca.pem", "api.test:443", "api.test");
  ASSERT_TRUE(client.ok());
  auto& stream = client.stream();
  // A proxy that never lets the client go on would leave the reads below waiting.
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!done) ::shutdown(stream.next_layer().native_handle(), SHUT_RDWR);
  });
  boost::system::error_code ec;
  asio::write(stream, asio::buffer(std::string_view(
                          "POST /echo HTTP/1.1\r\nHost: api.test\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n")),
              ec);
  std::string got;
  asio::read_until(stream, asio::dynamic_buffer(got), "\r\n\r\n", ec);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 100 Continue\r\n\r\n")) << got << ec.message();
  asio::write(stream, asio::buffer(std::string_view("abc")), ec);
  asio::read_until(stream, asio::dynamic_buffer(got), "\r\n\r\nabc", ec);
  done = true;
  watchdog.join();
  EXPECT_FALSE(ec) << ec.message() << got;
  EXPECT_NE(got.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << got;
}

TEST_F(ProxyTest, FailuresBeforeTheAnswerGive502WithoutDate) {
  Stub stub = start_stub();
  Stub self = start_stub("self");
  Stub other = start_stub("other");
  start(stub.port);
  struct Case {
    std::uint16_t port;  // 0: down.test
    std::string path;
    unsigned status;
  };
  const Case cases[] = {
      {0, "/v1/x", 502},
      {self.port, "/v1/x", 502},
      {other.port, "/v1/x", 502},
      {stub.port, "/status?code=500", 500},
  };
  for (const auto& c : cases) {
    // Each case gets its own proxy whose api.test points at the case's stub.
    stop_proxy(handle_);
    start(c.port == 0 ? 1 : c.port);
    TunnelClient client(handle_.port, dir_ / "local-ca.pem", c.port == 0 ? "down.test:443" : "api.test:443",
                        c.port == 0 ? "down.test" : "api.test");
    ASSERT_TRUE(client.ok());
    auto res = client.get(c.path);
    EXPECT_EQ(res.result_int(), c.status) << c.port << c.path;
    // Only the host's own answers carry a Date.
    if (c.status == 502) {
      EXPECT_EQ(res.count(http::field::date), 0u);
      EXPECT_EQ(res.body(), "");
    }
  }
}

TEST_F(ProxyTest, MeterSeesHeadFramesAndOneEnd) {
  Stub stub = start_stub();
  start(stub.port);
  TunnelClient client(handle_.port, dir_ / "local-ca.pem", "api.test:443", "api.test");
  ASSERT_TRUE(client.ok());
  auto res = client.get("/v1/nothing");
  ASSERT_EQ(res.result_int(), 404u);
  auto ok = client.get("/v1/bytes?n=100000&chunk=1000");
  EXPECT_EQ(ok.result_int(), 200u);
  // Unmetered: no meter is made.
  client.get("/bytes?n=10");
  boost::system::error_code broken;
  client.get("/v1/break", {}, &broken);
  EXPECT_TRUE(broken);
  ASSERT_TRUE(meter(2));
  EXPECT_EQ(meter(0)->calls(), (std::vector<std::string>{"head 404", "end"}));
  EXPECT_EQ(meter(1)->calls(), (std::vector<std::string>{"head 200", "data", "end"}));
  EXPECT_TRUE(meter(1)->body_bytes() == pattern(100000));
  // The broken body: failed, never an end.
  EXPECT_EQ(meter(2)->calls(), (std::vector<std::string>{"head 200", "failed"}));
  EXPECT_FALSE(meter(3));
}

TEST_F(ProxyTest, AnswersOfEverySizeCrossWholeAndTheMeterSeesEveryByteInOrder) {
  Stub stub = start_stub();
  start(stub.port);
  TunnelClient client(handle_.port, dir_ / "local-ca.pem", "api.test:443", "api.test");
  ASSERT_TRUE(client.ok());
  // Around the proxy's frame of 64 KiB (one short, exact, one over), the host's pieces
  // smaller and larger than a frame, and answers of several frames: chunked answers, then
  // answers with a length (the host echoes what it was sent).
  struct Case {
    std::size_t size;
    std::size_t host_piece;  // 0: an echo with a length
  };
  const Case cases[] = {{1, 65536},       {65535, 1000}, {65536, 65536}, {65537, 100000}, {3 * 65536 + 17, 65536},
                        {1 << 20, 1000},  {65536, 0},    {65537, 0},     {1 << 20, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes in pieces of " + std::to_string(c.host_piece));
    const auto res = c.host_piece == 0
                         ? client.request(http::verb::post, "/v1/echo", {}, nullptr, pattern(c.size))
                         : client.get("/v1/bytes?n=" + std::to_string(c.size) + "&chunk=" + std::to_string(c.host_piece));
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_EQ(res.body().size(), c.size);
    EXPECT_TRUE(res.body() == pattern(c.size)) << "the answer differs";
  }
  // An unmetered request after them: the connection takes it once the last answer is done.
  EXPECT_EQ(client.get("/bytes?n=1").result_int(), 200u);
  ASSERT_TRUE(meter(std::size(cases) - 1));
  EXPECT_FALSE(meter(std::size(cases)));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(meter(i)->calls(), (std::vector<std::string>{"head 200", "data", "end"}));
    EXPECT_TRUE(meter(i)->body_bytes() == pattern(cases[i].size)) << "the meter saw other bytes";
  }
}

TEST_F(ProxyTest, LockStepEventsFlowOneByOne) {
  Stub stub = start_stub();
  start(stub.port);
  TunnelClient client(handle_.port, dir_ / "local-ca.pem", "api.test:443", "api.test");
  ASSERT_TRUE(client.ok());
  http::request<http::empty_body> req{http::verb::get, "/v1/sse?n=5", 11};
  req.set(http::field::host, "api.test");
  http::write(client.stream(), req);
  http::response_parser<http::buffer_body> parser;
  http::read_header(client.stream(), client.buffer(), parser);
  ASSERT_EQ(parser.get().result_int(), 200u);
  std::string events;
  for (int i = 0; i < 5; ++i) {
    const std::string want = "data: " + std::to_string(i) + "\n\n";
    while (events.find(want) == std::string::npos) {
      char buf[512];
      parser.get().body().data = buf;
      parser.get().body().size = sizeof buf;
      boost::system::error_code ec;
      http::read_some(client.stream(), client.buffer(), parser, ec);
      ASSERT_TRUE(!ec || ec == http::error::need_buffer) << ec.message();
      events.append(buf, sizeof buf - parser.get().body().size);
    }
    stub.child->send("ack\n");
  }
  EXPECT_EQ(events, "data: 0\n\ndata: 1\n\ndata: 2\n\ndata: 3\n\ndata: 4\n\n");
}

TEST_F(ProxyTest, AClientThatStopsReadingStallsTheHost) {
  Stub stub = start_stub();
  start(stub.port);
  TunnelClient client(handle_.port, dir_ / "local-ca.pem", "api.test:443", "api.test");
  ASSERT_TRUE(client.ok());
  const auto rss_before = resident_bytes();
  const std::string req = "GET /ahead HTTP/1.1\r\nHost: api.test\r\n\r\n";
  asio::write(client.stream(), asio::buffer(req));
  // The client reads nothing; the host soon cannot write any further.
  std::optional<std::string> stalled;
  while (auto l = stub.child->line(60)) {
    if (l->starts_with("stalled ")) {
      stalled = l;
      break;
    }
  }
  ASSERT_TRUE(stalled);
  const auto ahead = std::stoull(stalled->substr(8));
  EXPECT_LT(ahead, 48ull << 20) << "the proxy held the body instead of passing back pressure on";
  // The proxy runs in this process: what it holds for the stalled stream shows here (the
  // bound leaves room for the sanitizer build's quarantine).
  EXPECT_LT(resident_bytes(), rss_before + (64ull << 20));
}

}  // namespace
}  // namespace proxy
