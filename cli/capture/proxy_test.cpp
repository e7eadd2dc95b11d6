// The capture proxy end to end in this process: raw clients for the CONNECT front, curl
// and openssl s_client for the TLS sides, and a Node.js upstream (testdata/upstream.js)
// certified by a test root that reaches the upstream configuration through
// SSL_CERT_FILE, as it would for the tool.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "base/json.h"
#include "cli/capture/capture_proxy.h"
#include "cli/proxy/connect.h"
#include "cli/proxy/proxy_testing.h"
#include "platform/linux/test_support.h"
#include "base/unicode.h"

namespace capture {
namespace {

using proxy::testing::Child;
using proxy::testing::RawClient;
namespace fs = std::filesystem;

const std::string kUpstream = std::string(TARVIK_TEST_SOURCE_DIR) + "/cli/capture/testdata/upstream.js";
const std::string kClientH2 = std::string(TARVIK_TEST_SOURCE_DIR) + "/cli/proxy/testdata/client_h2.js";

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

std::string pattern(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7) % 251);
  return out;
}

struct Upstream {
  std::unique_ptr<Child> child;
  std::uint16_t port = 0;
  std::vector<std::string> lines;
  // Reads output lines until one starts with `prefix` (kept in `lines`).
  std::optional<std::string> until(const std::string& prefix, int seconds = 30) {
    while (auto l = child->line(seconds)) {
      lines.push_back(*l);
      if (l->starts_with(prefix)) return l;
    }
    return std::nullopt;
  }
};

// A TLS client through the proxy, one blocking call at a time.
class TunnelClient {
 public:
  // Connected only: the caller sends the head through raw(), then calls handshake().
  explicit TunnelClient(std::uint16_t proxy_port) : raw_("127.0.0.1", proxy_port) {}
  TunnelClient(std::uint16_t proxy_port, const std::string& target, const fs::path& ca) : TunnelClient(proxy_port) {
    raw_.send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    if (raw_.read_exactly(proxy::kResponse200.size()) != proxy::kResponse200) return;
    handshake(ca);
  }
  RawClient& raw() { return raw_; }
  // The TLS handshake through the tunnel, trusting `ca`.
  bool handshake(const fs::path& ca) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx_, ca.c_str(), nullptr);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, raw_.fd());
    SSL_set_alpn_protos(ssl_, reinterpret_cast<const unsigned char*>("\x08http/1.1"), 9);
    ok_ = SSL_connect(ssl_) == 1;
    return ok_;
  }
  ~TunnelClient() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
  }
  bool ok() const { return ok_; }
  void send(std::string_view bytes) { SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())); }
  // Reads until `text` has arrived (or the connection ends).
  std::string read_until(std::string_view text) {
    while (received_.find(text) == std::string::npos) {
      char buf[16384];
      const int n = SSL_read(ssl_, buf, sizeof buf);
      if (n <= 0) break;
      received_.append(buf, static_cast<std::size_t>(n));
    }
    return received_;
  }
  std::string read_some() {
    char buf[16384];
    const int n = SSL_read(ssl_, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }
  void clear() { received_.clear(); }

 private:
  RawClient raw_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool ok_ = false;
  std::string received_;
};

class CaptureProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("capture-proxy-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    proxy::testing::write_text(dir_ / "roots.pem", root_.cert_pem());
    write_pair("good", root_.leaf({"localhost", "IP:127.0.0.1", "IP:::1"}));
    write_pair("self", proxy::testing::self_signed("localhost"));
    const char* old = std::getenv("SSL_CERT_FILE");
    if (old) old_cert_file_ = old;
    ::setenv("SSL_CERT_FILE", (dir_ / "roots.pem").c_str(), 1);
  }
  void TearDown() override {
    proxy_.reset();
    if (old_cert_file_) ::setenv("SSL_CERT_FILE", old_cert_file_->c_str(), 1);
    else ::unsetenv("SSL_CERT_FILE");
    fs::remove_all(dir_);
  }
  void write_pair(const std::string& name, const proxy::testing::KeyPair& pair) {
    proxy::testing::write_text(dir_ / (name + ".pem"), pair.cert_pem);
    proxy::testing::write_text(dir_ / (name + ".key"), pair.key_pem);
  }

  void start(CaptureOptions options = {}) {
    auto started = start_capture_proxy(options);
    ASSERT_TRUE(started) << started.error().message;
    proxy_.emplace(std::move(*started));
    proxy::testing::write_text(ca(), proxy_->state->ca.cert_pem);
  }
  fs::path ca() const { return dir_ / "capture-ca.pem"; }
  std::uint16_t port() const { return proxy_->port; }
  std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

  Upstream upstream(const std::string& mode, const std::string& cert = "good", const std::string& address = "127.0.0.1") {
    Upstream up;
    up.child = std::make_unique<Child>(std::vector<std::string>{"node", kUpstream, (dir_ / (cert + ".pem")).string(),
                                                                (dir_ / (cert + ".key")).string(), mode, address});
    auto line = up.child->line();
    EXPECT_TRUE(line && line->starts_with("port ")) << line.value_or("(nothing)");
    if (line && line->starts_with("port ")) up.port = static_cast<std::uint16_t>(std::stoi(line->substr(5)));
    return up;
  }

  // curl through the proxy; its output and exit code.
  std::string curl(std::vector<std::string> args, int* code = nullptr, bool trust = true) {
    // Each transfer's output ends with a line feed, so that the last line is read whole.
    std::vector<std::string> argv = {"curl", "-sS", "-w", "\\n", "--proxy", proxy_url()};
    if (trust) {
      argv.push_back("--cacert");
      argv.push_back(ca().string());
    }
    for (auto& a : args) argv.push_back(std::move(a));
    return proxy::testing::run_output(argv, code);
  }

  std::vector<ConnectionShape> collect() {
    auto doc = stop_and_collect(std::move(*proxy_), "", "linux x86_64", "2024-01-01");
    proxy_.reset();
    return doc.connections;
  }

  static std::string origin(std::uint16_t p) { return "https://127.0.0.1:" + std::to_string(p); }

  fs::path dir_;
  proxy::testing::TestCa root_{"Capture Upstream Root"};
  std::optional<CaptureProxy> proxy_;
  std::optional<std::string> old_cert_file_;
};

TEST_F(CaptureProxyTest, FixedAnswersAndSilence) {
  start();
  struct Case {
    std::string sent;
    std::string_view answer;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", proxy::kResponse405},
      {"connect a.test:443 HTTP/1.1\r\n\r\n", proxy::kResponse405},
      {"CONNECT a.test:0 HTTP/1.1\r\n\r\n", proxy::kResponse400},
      {"CONNECT a.test:65536 HTTP/1.1\r\n\r\n", proxy::kResponse400},
      {"CONNECT a.test HTTP/1.1\r\n\r\n", proxy::kResponse400},
      {"CONNECT  a.test:443 HTTP/1.1\r\n\r\n", proxy::kResponse400},
      {"CONNECT a.test:443 HTTP/2\r\n\r\n", proxy::kResponse400},
      {std::string(16385, 'a'), ""},
  };
  EXPECT_EQ(proxy::kResponse405.size(), 89u);
  EXPECT_EQ(proxy::kResponse400.size(), 66u);
  EXPECT_EQ(proxy::kResponse200.size(), 39u);
  for (const auto& c : cases) {
    RawClient client("127.0.0.1", port());
    ASSERT_TRUE(client.connected());
    client.send(c.sent);
    EXPECT_EQ(client.read_to_end(), c.answer) << c.sent.substr(0, 40);
  }
  EXPECT_TRUE(collect().empty());
}

TEST_F(CaptureProxyTest, NoTlsAfterTheAnswerIsRecorded) {
  start();
  {
    RawClient client("127.0.0.1", port());
    client.send("CONNECT Example.TEST:443 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.read_exactly(39), proxy::kResponse200);
    client.send("GET / HTTP/1.1\r\nHost: example.test\r\n\r\n");
    EXPECT_EQ(client.read_to_end(), "");
  }
  {
    // A bracketed address; the client says nothing and leaves.
    RawClient client("127.0.0.1", port());
    client.send("CONNECT [::1]:1 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.read_exactly(39), proxy::kResponse200);
    client.shutdown_send();
    EXPECT_EQ(client.read_to_end(), "");
  }
  const auto connections = collect();
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_EQ(connections[0].target, "example.test:443");
  EXPECT_EQ(connections[1].target, "[::1]:1");
  for (const auto& c : connections) {
    EXPECT_EQ(c.outcome, ConnectionOutcome::no_tls);
    EXPECT_TRUE(c.client_alpn.empty());
    EXPECT_FALSE(c.upstream_alpn);
  }
}

TEST_F(CaptureProxyTest, AcceptedConnectionRecordsItsExchange) {
  Upstream up = upstream("h1");
  start();
  EXPECT_EQ(curl({origin(up.port) + "/hello?b=2&a=1"}), "hello\n");
  auto offer = up.until("offer ");
  EXPECT_EQ(offer.value_or(""), R"(offer ["h2","http/1.1"])");
  const auto connections = collect();
  ASSERT_EQ(connections.size(), 1u);
  const auto& c = connections[0];
  EXPECT_EQ(c.outcome, ConnectionOutcome::accepted);
  EXPECT_EQ(c.target, "127.0.0.1:" + std::to_string(up.port));
  EXPECT_EQ(c.client_alpn, (std::vector<std::string>{"h2", "http/1.1"}));
  EXPECT_EQ(c.client_selected_alpn, "http/1.1");
  EXPECT_EQ(c.upstream_alpn, "http/1.1");
  ASSERT_EQ(c.exchanges.size(), 1u);
  EXPECT_EQ(c.exchanges[0].request["method"], "GET");
  EXPECT_EQ(c.exchanges[0].request["path"], "/hello");
  EXPECT_EQ(c.exchanges[0].request["query"], base::Json::array({"a", "b"}));
  EXPECT_EQ(c.exchanges[0].response["status"], 200);
  EXPECT_EQ(c.exchanges[0].response_body["size_bytes"], 5);
}

TEST_F(CaptureProxyTest, OutcomesOfFailedInterceptions) {
  Upstream h1 = upstream("h1");
  Upstream none = upstream("none");
  Upstream alert = upstream("alert");
  Upstream untrusted = upstream("h1", "self");
  start();
  auto s_client = [&](std::uint16_t target, const std::string& alpn) {
    std::vector<std::string> argv = {"openssl", "s_client", "-proxy", "127.0.0.1:" + std::to_string(port()),
                                     "-connect", "127.0.0.1:" + std::to_string(target), "-CAfile", ca().string(),
                                     "-alpn", alpn, "-verify_return_error", "-quiet"};
    Child child(argv);
    child.wait_exit();
  };
  s_client(none.port, "h2");                         // only h2, the leaf offers http/1.1
  s_client(h1.port, "h3,foo");                       // no protocol the proxy serves
  curl({origin(alert.port) + "/"});                  // the host refuses every protocol
  curl({origin(untrusted.port) + "/"});              // the host's certificate is not trusted
  curl({origin(1) + "/"});                           // nothing listens
  curl({origin(h1.port) + "/"}, nullptr, false);     // the client does not trust the capture CA
  EXPECT_EQ(h1.until("offer ").value_or(""), R"(offer ["http/1.1"])");
  // A connection is recorded when the proxy is done with it, which may come after its
  // client has given up (the last one is still in its handshake when the host's offer is
  // seen): wait until none is in progress. None of them waits on a bound of 30 s.
  for (int i = 0; i < 3000 && proxy_->state->in_progress.load() > 0; ++i) ::usleep(10'000);

  const auto connections = collect();
  ASSERT_EQ(connections.size(), 6u);
  struct Want {
    ConnectionOutcome outcome;
    std::vector<std::string> client_alpn;
    std::optional<std::string> upstream_alpn;
    std::optional<std::string> client_selected_alpn;
    std::size_t exchanges;
  };
  const std::vector<Want> want = {
      {ConnectionOutcome::client_no_common_alpn, {"h2"}, std::nullopt, std::nullopt, 0},
      {ConnectionOutcome::client_no_common_alpn, {"h3", "other"}, "http/1.1", std::nullopt, 0},
      {ConnectionOutcome::upstream_no_common_alpn, {"h2", "http/1.1"}, std::nullopt, std::nullopt, 0},
      // The untrusted host's client was served its 502.
      {ConnectionOutcome::upstream_unreachable, {"h2", "http/1.1"}, std::nullopt, "http/1.1", 1},
      {ConnectionOutcome::upstream_unreachable, {"h2", "http/1.1"}, std::nullopt, std::nullopt, 0},
      {ConnectionOutcome::client_rejected_certificate, {"h2", "http/1.1"}, "http/1.1", std::nullopt, 0},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(capture_shape::outcome_name(connections[i].outcome), capture_shape::outcome_name(want[i].outcome));
    EXPECT_EQ(connections[i].client_alpn, want[i].client_alpn);
    EXPECT_EQ(connections[i].upstream_alpn, want[i].upstream_alpn);
    EXPECT_EQ(connections[i].client_selected_alpn, want[i].client_selected_alpn);
    EXPECT_EQ(connections[i].exchanges.size(), want[i].exchanges);
  }
}

TEST_F(CaptureProxyTest, AHostWhoseCertificateDoesNotVerifyGetsBadGateway) {
  Upstream untrusted = upstream("h1", "self");
  Upstream untrusted_h2 = upstream("h2", "self");
  start();
  // Two requests on one connection each time, each answered 502; the client's handshake
  // went well.
  for (const std::string version : {"--http1.1", "--http2"}) {
    int code = -1;
    EXPECT_EQ(curl({version, "-o", "/dev/null", "-w", "%{http_code}\\n", origin(untrusted.port) + "/v1/x?q=1",
                    origin(untrusted.port) + "/v1/y"},
                   &code),
              "502\n502\n")
        << version;
    EXPECT_EQ(code, 0) << version;
  }
  {
    // A client that offers h2 alone is served over HTTP/2.
    platform::testing::ScopedEnv extra("NODE_EXTRA_CA_CERTS", ca().string());
    Child client({"node", kClientH2, std::to_string(port()), "127.0.0.1", std::to_string(untrusted_h2.port),
                  R"([{"path":"/v1/x?q=1"},{"path":"/v1/y","after":0}])"});
    for (int i = 0; i < 2; ++i) {
      const auto line = client.line(30).value_or("");
      EXPECT_TRUE(line.starts_with("response " + std::to_string(i) + " {\"status\":502,")) << line;
    }
  }
  EXPECT_FALSE(untrusted.until("request ", 1)) << "nothing reached the host";
  EXPECT_FALSE(untrusted_h2.until("request ", 1)) << "nothing reached the host";
  const auto connections = collect();
  ASSERT_EQ(connections.size(), 3u);
  const std::vector<std::string> selected = {"http/1.1", "http/1.1", "h2"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(capture_shape::outcome_name(connections[i].outcome), "upstream_unreachable");
    EXPECT_EQ(connections[i].client_selected_alpn, selected[i]);
    ASSERT_EQ(connections[i].exchanges.size(), 2u);
    EXPECT_EQ(connections[i].exchanges[1].request["path"], "/v1/y");
    // The exchange got no answer of the host.
    EXPECT_TRUE(connections[i].exchanges[1].response.is_null());
  }
}

TEST_F(CaptureProxyTest, AnUpstreamSessionIsResumedOnlyUnderTheNameItCameFrom) {
  // The host's certificate names 127.0.0.1 alone; localhost reaches the same host.
  write_pair("address", root_.leaf({"IP:127.0.0.1"}));
  Upstream up = upstream("h1", "address");
  start();
  EXPECT_EQ(curl({origin(up.port) + "/tls"}), "full\n");
  EXPECT_EQ(curl({origin(up.port) + "/tls"}), "resumed\n");
  // Offered the session of 127.0.0.1, the host would be taken for localhost unchecked; a
  // full handshake fails the name check, and the request gets the proxy's 502.
  EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}\\n", "https://localhost:" + std::to_string(up.port) + "/tls"}),
            "502\n");
  EXPECT_EQ(curl({origin(up.port) + "/tls"}), "resumed\n");
}

TEST_F(CaptureProxyTest, BodiesAndHeadersCrossWholeAndAreRecordedBounded) {
  Upstream up = upstream("h1");
  start();
  const std::string upload = pattern(4'194'305);
  proxy::testing::write_text(dir_ / "upload.bin", upload);
  const std::string echoed = curl({"--data-binary", "@" + (dir_ / "upload.bin").string(), "-H",
                                   "content-type: application/octet-stream", origin(up.port) + "/echo"});
  auto echo = base::Json::parse(echoed, nullptr, false);
  ASSERT_TRUE(echo.is_object()) << echoed;
  EXPECT_EQ(echo["size"], 4'194'305);
  EXPECT_EQ(echo["sha256"], sha256_hex(upload));

  const std::size_t n = 3'000'017;
  curl({"-o", (dir_ / "download.bin").string(), origin(up.port) + "/bytes?n=" + std::to_string(n)});
  const std::string downloaded = proxy::testing::read_text(dir_ / "download.bin");
  EXPECT_EQ(downloaded.size(), n);
  EXPECT_TRUE(downloaded == pattern(n)) << "the answer differs";

  const std::string heads = curl({"-D", "-", "-H", "Connection: x-secret", "-H", "x-secret: 1", origin(up.port) + "/headers"});
  EXPECT_EQ(heads.find("x-hop"), std::string::npos) << heads;
  EXPECT_EQ(heads.find("x-secret"), std::string::npos) << heads;

  const auto connections = collect();
  std::vector<ExchangeShape> exchanges;
  for (const auto& c : connections)
    for (const auto& e : c.exchanges) exchanges.push_back(e);
  ASSERT_EQ(exchanges.size(), 3u);
  EXPECT_EQ(exchanges[0].request_body["size_bytes"], 4'194'304);
  EXPECT_EQ(exchanges[0].request_body["truncated"], true);
  EXPECT_EQ(exchanges[1].response_body["size_bytes"], n);
  EXPECT_FALSE(exchanges[1].response_body.contains("truncated"));
  const auto headers = exchanges[2].request["headers"].dump();
  EXPECT_NE(headers.find("x-secret"), std::string::npos) << headers;
  EXPECT_NE(exchanges[2].response["headers"].dump().find("x-hop"), std::string::npos);
}

TEST_F(CaptureProxyTest, EventStreamsOfManyFramesAreRecordedEventByEvent) {
  // 200 events of 1 KiB, 50 to a write of the host: answers of several frames of the
  // proxy, whose frame boundaries fall inside events. A frame recorded out of turn would
  // cut events apart and change their count.
  for (const char* mode : {"h1", "h2"}) {
    SCOPED_TRACE(mode);
    Upstream up = upstream(mode);
    start();
    const std::string protocol = std::string(mode) == "h2" ? "--http2" : "--http1.1";
    curl({protocol, "-o", (dir_ / "events").string(), origin(up.port) + "/events?batch=50&total=204800"});
    const std::string events = proxy::testing::read_text(dir_ / "events");
    EXPECT_EQ(events.size(), 204800u);
    std::size_t count = 0;
    for (std::size_t at = events.find("data: "); at != std::string::npos; at = events.find("data: ", at + 1)) ++count;
    EXPECT_EQ(count, 200u);
    const auto connections = collect();
    ASSERT_EQ(connections.size(), 1u);
    ASSERT_EQ(connections[0].exchanges.size(), 1u);
    const auto& body = connections[0].exchanges[0].response_body;
    EXPECT_EQ(body["size_bytes"], 204800);
    EXPECT_EQ(body["non_json_events"], 200) << body.dump();
  }
}

TEST_F(CaptureProxyTest, AnswersWithoutABodyEndWithTheirHead) {
  Upstream up = upstream("h1");
  start();
  int code = -1;
  // HEAD, then GET on the same connection: a body after the first head would be taken
  // for the start of the second answer.
  const std::string out = curl({"--http1.1", "-I", origin(up.port) + "/chunked", "--next", "-sS", "-w", "\\n", "--proxy", proxy_url(),
                                "--cacert", ca().string(), "--http1.1", origin(up.port) + "/chunked"},
                               &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_TRUE(out.ends_with("\r\n\r\n\nchunked\n")) << out;
  const auto connections = collect();
  ASSERT_EQ(connections.size(), 1u);
  ASSERT_EQ(connections[0].exchanges.size(), 2u);
  EXPECT_EQ(connections[0].exchanges[0].request["method"], "HEAD");
  EXPECT_EQ(connections[0].exchanges[1].response_body["size_bytes"], 7);
}

TEST_F(CaptureProxyTest, ClosedUpstreamIsReplacedOnceThenBadGateway) {
  Upstream up = upstream("h1");
  start();
  const std::string target = "127.0.0.1:" + std::to_string(up.port);
  TunnelClient client(port(), target, ca());
  ASSERT_TRUE(client.ok());
  client.send("GET /one HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
  EXPECT_NE(client.read_until("hello").find("200 OK"), std::string::npos);
  client.clear();
  client.send("GET /two HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
  EXPECT_NE(client.read_until("hello").find("200 OK"), std::string::npos);
  ASSERT_TRUE(up.until("connection 1"));
  // The host goes away: the next request finds the connection closed, tries one new
  // connection and answers 502 with an empty body.
  up.child.reset();
  client.clear();
  client.send("GET /three HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
  const std::string answer = client.read_until("\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << answer;
  EXPECT_NE(answer.find("Content-Length: 0\r\n"), std::string::npos) << answer;

  const auto connections = collect();
  ASSERT_EQ(connections.size(), 1u);
  ASSERT_EQ(connections[0].exchanges.size(), 3u);
  EXPECT_FALSE(connections[0].exchanges[1].response.is_null());
  EXPECT_TRUE(connections[0].exchanges[2].response.is_null());
  EXPECT_EQ(connections[0].exchanges[2].request["path"], "/three");
}

TEST_F(CaptureProxyTest, ClientWaitingToSendItsBodyIsLetGoOn) {
  Upstream up = upstream("h1");
  start();
  const std::string target = "127.0.0.1:" + std::to_string(up.port);
  TunnelClient client(port(), target, ca());
  ASSERT_TRUE(client.ok());
  client.send("POST /echo HTTP/1.1\r\nHost: " + target + "\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(client.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  client.clear();
  client.send("abc");
  EXPECT_NE(client.read_until("}").find(R"("size":3)"), std::string::npos);
}

TEST_F(CaptureProxyTest, ResponsesCutShortAreRecordedTruncated) {
  Upstream up = upstream("h1");
  start();
  const std::string target = "127.0.0.1:" + std::to_string(up.port);
  {
    // The client leaves in the middle of a long answer.
    TunnelClient client(port(), target, ca());
    ASSERT_TRUE(client.ok());
    client.send("GET /bytes?n=50000000 HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    EXPECT_NE(client.read_until("\r\n\r\n").find("200 OK"), std::string::npos);
    client.read_some();
  }
  // The run stops while another answer still streams.
  TunnelClient client(port(), target, ca());
  ASSERT_TRUE(client.ok());
  client.send("GET /bytes?n=50000000 HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
  EXPECT_NE(client.read_until("\r\n\r\n").find("200 OK"), std::string::npos);
  // Give the first connection's end time to reach the proxy.
  for (int i = 0; i < 200 && proxy_->state->in_progress.load() > 1; ++i) ::usleep(20'000);
  const auto connections = collect();
  ASSERT_EQ(connections.size(), 2u);
  for (const auto& c : connections) {
    ASSERT_EQ(c.exchanges.size(), 1u);
    EXPECT_EQ(c.exchanges[0].response_body["truncated"], true);
    EXPECT_EQ(c.exchanges[0].response["status"], 200);
  }
}

TEST_F(CaptureProxyTest, LimitsLeaveNoEntryButServe) {
  Upstream up = upstream("h1");
  CaptureOptions options;
  options.limits.connections = 1;
  options.limits.exchanges = 1;
  start(options);
  // Two requests over one connection, then a second connection.
  EXPECT_EQ(curl({origin(up.port) + "/a", origin(up.port) + "/b"}), "hello\nhello\n");
  EXPECT_EQ(curl({origin(up.port) + "/c"}), "hello\n");
  const auto connections = collect();
  ASSERT_EQ(connections.size(), 1u);
  ASSERT_EQ(connections[0].exchanges.size(), 1u);
  EXPECT_EQ(connections[0].exchanges[0].request["path"], "/a");
}

TEST_F(CaptureProxyTest, ConnectionsBeyondThoseInProgressAreClosed) {
  Upstream up = upstream("h1");
  CaptureOptions options;
  options.limits.in_progress = 1;
  start(options);
  auto wait_in_progress = [&](std::size_t n) {
    for (int i = 0; i < 500 && proxy_->state->in_progress.load() != n; ++i) ::usleep(10'000);
    return proxy_->state->in_progress.load();
  };
  {
    // A connection past its opening keeps its slot: the next one is closed unanswered.
    TunnelClient held(port(), "127.0.0.1:" + std::to_string(up.port), ca());
    ASSERT_TRUE(held.ok());
    ASSERT_EQ(wait_in_progress(1), 1u);
    RawClient refused("127.0.0.1", port());
    refused.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(refused.read_to_end(), "");
    EXPECT_TRUE(refused.closed_by_peer());
    held.send("GET /headers HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_NE(held.read_until("]").find("HTTP/1.1 200"), std::string::npos);
  }
  ASSERT_EQ(wait_in_progress(0), 0u);
  // A connection still in its opening gives its slot to the next one.
  RawClient idle("127.0.0.1", port());
  ASSERT_EQ(wait_in_progress(1), 1u);
  RawClient later("127.0.0.1", port());
  later.send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(later.read_to_end(), proxy::kResponse405);
  EXPECT_EQ(idle.read_to_end(), "");
  EXPECT_TRUE(idle.closed_by_peer());
}

TEST_F(CaptureProxyTest, EachPartOfAnOpeningHasThirtySecondsOfTheRunsClock) {
  // A tunnel the proxy closed too early fails the handshake or the request (a write to it
  // must not end the test program).
  std::signal(SIGPIPE, SIG_IGN);
  Upstream up = upstream("h1");
  base::FakeClock clock(base::system_clock().now_ms());
  CaptureOptions options;
  options.clock = &clock;
  start(options);
  auto openings = [&](std::size_t n) {
    for (int i = 0; i < 3000 && proxy_->state->openings.size() != n; ++i) ::usleep(10'000);
    return proxy_->state->openings.size();
  };
  const std::string target = "127.0.0.1:" + std::to_string(up.port);
  const std::string head = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
  enum class Cut { no, in_head, before_hello };
  struct Case {
    std::int64_t in_head_ms;       // the wait before the head's last line end
    std::int64_t before_hello_ms;  // the wait after the 200 answer
    Cut cut;
  };
  const std::vector<Case> cases = {
      {20'000, 0, Cut::no},
      {30'000, 0, Cut::in_head},
      // Each part has its own time: 40 s in all.
      {20'000, 20'000, Cut::no},
      {0, 30'000, Cut::before_hello},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in_head_ms) + " ms in the head, " + std::to_string(c.before_hello_ms) +
                 " ms before the ClientHello");
    ASSERT_EQ(openings(0), 0u);
    TunnelClient client(port());
    ASSERT_TRUE(client.raw().connected());
    ASSERT_EQ(openings(1), 1u);
    auto wait = [&](std::int64_t ms, Cut here) {
      clock.advance_ms(ms);
      proxy_->state->openings.expire(clock.monotonic_ms());
      if (c.cut != here) return true;
      EXPECT_EQ(client.raw().read_to_end(), "");
      EXPECT_TRUE(client.raw().closed_by_peer());
      return false;
    };
    client.raw().send(head.substr(0, head.size() - 2));
    if (!wait(c.in_head_ms, Cut::in_head)) continue;
    client.raw().send("\r\n");
    ASSERT_EQ(client.raw().read_exactly(proxy::kResponse200.size()), proxy::kResponse200);
    if (!wait(c.before_hello_ms, Cut::before_hello)) continue;
    ASSERT_TRUE(client.handshake(ca()));
    client.send("GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_NE(client.read_until("hello").find("HTTP/1.1 200"), std::string::npos);
  }
  // A head cut short leaves no entry; a ClientHello that never came, one without TLS.
  const auto connections = collect();
  ASSERT_EQ(connections.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(connections[i].outcome, ConnectionOutcome::accepted) << i;
    ASSERT_EQ(connections[i].exchanges.size(), 1u) << i;
    EXPECT_EQ(connections[i].exchanges[0].request["path"], "/hello");
  }
  EXPECT_EQ(connections[2].outcome, ConnectionOutcome::no_tls);
}

TEST_F(CaptureProxyTest, UnfinishedHeadsBeyondTheSlotsGiveWayToAGoodRequest) {
  Upstream up = upstream("h1");
  // The run's clock stands still: no head runs out of time, only the bound on the
  // connections in progress makes room.
  base::FakeClock clock(base::system_clock().now_ms());
  CaptureOptions options;
  options.clock = &clock;
  start(options);
  std::vector<std::unique_ptr<RawClient>> heads;
  for (int i = 0; i < 300; ++i) {
    heads.push_back(std::make_unique<RawClient>("127.0.0.1", port()));
    ASSERT_TRUE(heads.back()->connected());
    heads.back()->send("CONNECT 127.0.0.1:");
  }
  // Accepted after every head, the good connection finds every slot taken by one.
  EXPECT_EQ(curl({origin(up.port) + "/hello"}), "hello\n");
  // The oldest heads gave their slots to later connections.
  EXPECT_EQ(heads.front()->read_to_end(), "");
  EXPECT_TRUE(heads.front()->closed_by_peer());
  const auto connections = collect();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].outcome, ConnectionOutcome::accepted);
  EXPECT_EQ(connections[0].exchanges.size(), 1u);
}

TEST_F(CaptureProxyTest, ConnectionsOfAnotherUserAreClosedUnanswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  start();
  sockaddr_in proxy_address{};
  proxy_address.sin_family = AF_INET;
  proxy_address.sin_port = htons(port());
  proxy_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  static constexpr char kRequest[] = "CONNECT 127.0.0.1:1 HTTP/1.1\r\n\r\n";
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
  EXPECT_TRUE(collect().empty());
}

// The threads of this process named `name`.
int threads_named(const std::string& name) {
  int n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string comm = proxy::testing::read_text(task.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) ++n;
  }
  return n;
}

TEST_F(CaptureProxyTest, StopIsRepeatableAndClosesTheListener) {
  start();
  // The threads name themselves as they start.
  for (int i = 0; i < 500 && threads_named("morvenet-captur") < 3; ++i) ::usleep(10'000);
  EXPECT_EQ(threads_named("morvenet-captur"), 3);
  const std::uint16_t p = port();
  stop_capture_proxy(*proxy_);
  stop_capture_proxy(*proxy_);
  EXPECT_EQ(threads_named("morvenet-captur"), 0);
  RawClient after("127.0.0.1", p);
  EXPECT_FALSE(after.connected());
  EXPECT_TRUE(collect().empty());
}


// The "connection" lines an upstream printed until it has been quiet for a second.
int upstream_connections(Upstream& up) {
  int n = 0;
  for (const auto& l : up.lines)
    if (l.starts_with("connection ")) ++n;
  while (auto l = up.child->line(1))
    if (l->starts_with("connection ")) ++n;
  return n;
}

TEST_F(CaptureProxyTest, ProtocolFollowsTheUpstreamsChoice) {
  Upstream h2 = upstream("h2");
  Upstream h1 = upstream("h1");
  start();
  EXPECT_EQ(curl({"--http2", origin(h2.port) + "/hello"}), "hello\n");
  EXPECT_EQ(curl({"--http2", origin(h1.port) + "/hello"}), "hello\n");
  EXPECT_EQ(curl({"--http1.1", origin(h2.port) + "/hello"}), "hello\n");
  const auto connections = collect();
  ASSERT_EQ(connections.size(), 3u);
  struct Want {
    std::string selected;
    std::string upstream;
  };
  const std::vector<Want> want = {{"h2", "h2"}, {"http/1.1", "http/1.1"}, {"http/1.1", "http/1.1"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(connections[i].outcome, ConnectionOutcome::accepted);
    EXPECT_EQ(connections[i].client_selected_alpn, want[i].selected);
    EXPECT_EQ(connections[i].upstream_alpn, want[i].upstream);
    ASSERT_EQ(connections[i].exchanges.size(), 1u);
    EXPECT_EQ(connections[i].exchanges[0].response["status"], 200);
  }
}

TEST_F(CaptureProxyTest, Http2StreamsShareOneUpstreamConnectionAndBodiesCrossWhole) {
  Upstream up = upstream("h2");
  start();
  const std::string upload = pattern(4'194'305);
  proxy::testing::write_text(dir_ / "upload.bin", upload);
  auto echo = base::Json::parse(curl({"--http2", "--data-binary", "@" + (dir_ / "upload.bin").string(),
                                      origin(up.port) + "/echo"}),
                                nullptr, false);
  ASSERT_TRUE(echo.is_object());
  EXPECT_EQ(echo["size"], 4'194'305);
  EXPECT_EQ(echo["sha256"], sha256_hex(upload));
  EXPECT_EQ(upstream_connections(up), 1);

  const std::string out = curl({"--http2", "--parallel", origin(up.port) + "/a", origin(up.port) + "/b",
                                origin(up.port) + "/c", origin(up.port) + "/d"});
  std::size_t answers = 0;
  for (std::size_t at = out.find("hello"); at != std::string::npos; at = out.find("hello", at + 1)) ++answers;
  EXPECT_EQ(answers, 4u) << out;
  const auto connections = collect();
  std::size_t exchanges = 0;
  for (const auto& c : connections) exchanges += c.exchanges.size();
  EXPECT_EQ(exchanges, 5u);
  EXPECT_EQ(connections.back().client_selected_alpn, "h2");
  EXPECT_EQ(connections[0].exchanges[0].request_body["truncated"], true);
  EXPECT_EQ(upstream_connections(up), 1) << "one upstream connection per client connection";
}

TEST_F(CaptureProxyTest, Http2UpstreamThatLeavesIsReplacedOnce) {
  Upstream up = upstream("h2");
  start();
  // Requests at most every 250 ms, so that the host's GOAWAY arrives between them.
  EXPECT_EQ(curl({"--http2", "--rate", "4/s", origin(up.port) + "/goaway", origin(up.port) + "/a", origin(up.port) + "/b"}),
            "gone\nhello\nhello\n");
  EXPECT_EQ(upstream_connections(up), 2);
  const auto connections = collect();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].exchanges.size(), 3u);
}

TEST_F(CaptureProxyTest, TrailersCrossAndTeTrailersOnlyOverHttp2) {
  Upstream h2 = upstream("h2");
  Upstream h1 = upstream("h1");
  start();
  const std::string answer = curl({"--http2", "-H", "TE: Trailers", "-D", "-", origin(h2.port) + "/trailers"});
  EXPECT_NE(answer.find("x-checksum: abc"), std::string::npos) << answer;
  auto request = h2.until("request ");
  ASSERT_TRUE(request);
  EXPECT_NE(request->find(R"("te","trailers")"), std::string::npos) << *request;

  EXPECT_EQ(curl({"--http1.1", "-H", "TE: trailers", origin(h1.port) + "/hello"}), "hello\n");
  request = h1.until("request ");
  ASSERT_TRUE(request);
  EXPECT_EQ(base::ascii::lower(*request).find(R"("te")"), std::string::npos) << *request;
}

TEST_F(CaptureProxyTest, BracketedAddressTargetReachesTheHost) {
  Upstream up = upstream("h2", "good", "::1");
  start();
  EXPECT_EQ(curl({"https://[::1]:" + std::to_string(up.port) + "/hello"}), "hello\n");
  const auto connections = collect();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].target, "[::1]:" + std::to_string(up.port));
  EXPECT_EQ(connections[0].outcome, ConnectionOutcome::accepted);
  EXPECT_EQ(connections[0].exchanges.size(), 1u);
}

TEST_F(CaptureProxyTest, RequestsGoUpstreamAsHttp11InOriginForm) {
  Upstream up = upstream("h1");
  start();
  const std::string target = "127.0.0.1:" + std::to_string(up.port);
  struct Case {
    std::string request_line;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"GET /old HTTP/1.0", "/old"},
      {"GET https://elsewhere.test/abs?q=1 HTTP/1.1", "/abs?q=1"},
      {"GET https://elsewhere.test HTTP/1.1", "/"},
  };
  for (const auto& c : cases) {
    TunnelClient client(port(), target, ca());
    ASSERT_TRUE(client.ok());
    client.send(c.request_line + "\r\nHost: " + target + "\r\nUpgrade: websocket\r\nConnection: upgrade\r\n\r\n");
    EXPECT_NE(client.read_until("hello").find(" 200 OK"), std::string::npos) << c.request_line;
    auto request = up.until("request ");
    ASSERT_TRUE(request);
    auto seen = base::Json::parse(request->substr(8), nullptr, false);
    EXPECT_EQ(seen["url"], c.url);
    EXPECT_EQ(seen["version"], "1.1");
    EXPECT_EQ(base::ascii::lower(seen["headers"].dump()).find("upgrade"), std::string::npos) << *request;
  }
}

TEST_F(CaptureProxyTest, Http2HostThatIsGoneGetsBadGateway) {
  Upstream up = upstream("h2");
  start();
  // One request a second over one connection; the host goes away after the first.
  Child client({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}\\n", "--proxy", proxy_url(), "--cacert",
                ca().string(), "--http2", "--rate", "1/s", origin(up.port) + "/a", origin(up.port) + "/b"});
  ASSERT_TRUE(up.until("request "));
  up.child.reset();
  EXPECT_EQ(client.line().value_or(""), "200");
  EXPECT_EQ(client.line().value_or(""), "502");
  client.wait_exit();
  const auto connections = collect();
  ASSERT_EQ(connections.size(), 1u);
  ASSERT_EQ(connections[0].exchanges.size(), 2u);
  EXPECT_TRUE(connections[0].exchanges[1].response.is_null());
  EXPECT_EQ(connections[0].exchanges[1].request["path"], "/b");
}
}  // namespace
}  // namespace capture
