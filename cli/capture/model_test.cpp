// The pure parts of the capture run: its arguments and texts, the run state and its
// limits, the ClientHello reader, the upstream URI and the recording of exchanges.
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include "cli/capture/capture.h"
#include "cli/proxy/client_hello.h"
#include "cli/capture/recording.h"
#include "cli/capture/run_state.h"
#include "cli/capture/upstream_uri.h"

namespace capture {
namespace {

using proxy::HelloRead;
using proxy::read_client_hello;

using Args = std::vector<std::string>;

TEST(CaptureArgs, UsageErrorsAreRefused) {
  const std::vector<Args> refused = {
      {},
      {"Demo", "--", "x"},
      {std::string(65, 'a'), "--", "x"},
      {"-demo", "--", "x"},
      {"demo", "--out", "a", "--out", "b", "--", "x"},
      {"demo", "--out"},
      {"demo", "--out", "--", "x"},
      {"demo", "--out", "", "--", "x"},
      {"demo", "--"},
      {"demo", "--", ""},
      {"demo", "--verbose", "--", "x"},
      {"demo", "--out=dir", "--", "x"},
      {"demo", "x"},
      {"demo"},
      {"de_mo", "--", "x"},
  };
  for (const auto& args : refused) EXPECT_EQ(parse_capture_args(args), std::nullopt) << ::testing::PrintToString(args);
}

TEST(CaptureArgs, AcceptedFormsKeepTheCommandsArguments) {
  struct Case {
    Args args;
    CaptureArgs want;
  };
  const std::vector<Case> cases = {
      {{"demo", "--", "cmd"}, {"demo", std::nullopt, "cmd", {}}},
      {{"demo", "--", "cmd", "--out", "x"}, {"demo", std::nullopt, "cmd", {"--out", "x"}}},
      {{"a-1", "--out", "dir", "--", "cmd", "--", "y"}, {"a-1", "dir", "cmd", {"--", "y"}}},
      {{"0agent", "--", "cmd"}, {"0agent", std::nullopt, "cmd", {}}},
      {{std::string(64, 'z'), "--", "c"}, {std::string(64, 'z'), std::nullopt, "c", {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_capture_args(c.args), c.want) << ::testing::PrintToString(c.args);
}

TEST(CaptureTexts, DatesStampsLinesAndEnvironment) {
  // 2024-02-29T23:59:58.5Z
  const std::int64_t leap = 1709251198500;
  EXPECT_EQ(utc_date(leap), "2024-02-29");
  EXPECT_EQ(folder_stamp(leap), "20240229T235958Z");
  EXPECT_EQ(utc_date(-5), "1970-01-01");
  EXPECT_EQ(folder_stamp(0), "19700101T000000Z");
  EXPECT_EQ(one_line("a\r\nb\nc\rd"), "a  b c d");
  EXPECT_EQ(system_text(), "linux x86_64");

  const auto env = capture_environment(4321, "/t/ca.pem", "/t/ca-bundle.pem");
  const exec::EnvPairs want = {{"HTTPS_PROXY", "http://127.0.0.1:4321"},
                               {"https_proxy", "http://127.0.0.1:4321"},
                               {"NODE_EXTRA_CA_CERTS", "/t/ca.pem"},
                               {"SSL_CERT_FILE", "/t/ca-bundle.pem"},
                               {"MORVENET_SHIM_ACTIVE", "1"}};
  EXPECT_EQ(env, want);
}

TEST(CaptureDocument, VersionSystemAndDateFromTheirTexts) {
  struct Case {
    std::string probe;
    std::optional<std::string> version;
  };
  const std::vector<Case> cases = {
      {"fake 1.2.3\n", "1.2.3"},
      {"build 4711 release 2.0.1-beta\n", "2.0.1"},
      {"v10.4\n", "10.4"},
      {"1..2\n", std::nullopt},
      {"\n", std::nullopt},
      {"2.", std::nullopt},
      {std::string("1.") + std::string(38, '1') + "\n", std::nullopt},  // 40 bytes
      {std::string("1.") + std::string(30, '2') + " x", std::string("1.") + std::string(30, '2')},  // 32 bytes
      {"\nnode 20.1.0", "20.1.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(new_document(c.probe, "s", "2024-01-01").agent_version, c.version) << c.probe;

  EXPECT_EQ(new_document("", "linux x86_64", "2024-01-02").system, "linux x86_64");
  EXPECT_EQ(new_document("", "", "").system, "unknown");
  EXPECT_EQ(new_document("", "a/b", "").system, "unknown");
  EXPECT_EQ(new_document("", std::string(65, 'a'), "").system, "unknown");
  EXPECT_EQ(new_document("", "x", "2024-01-02").date, "2024-01-02");
  EXPECT_EQ(new_document("", "x", "2024-1-02").date, "unknown");
  EXPECT_EQ(new_document("", "x", "2024/01/02").date, "unknown");
  EXPECT_TRUE(new_document("", "x", "").connections.empty());
}

TEST(CaptureAlpn, NamesAndUpstreamOffer) {
  EXPECT_EQ(alpn_name("h2"), "h2");
  EXPECT_EQ(alpn_name("h3"), "h3");
  EXPECT_EQ(alpn_name("http/1.0"), "http/1.0");
  EXPECT_EQ(alpn_name("http/1.1"), "http/1.1");
  EXPECT_EQ(alpn_name("HTTP/1.1"), "other");
  EXPECT_EQ(alpn_name("spdy/3"), "other");

  using Ids = std::vector<std::string>;
  struct Case {
    Ids client;
    Ids offer;
  };
  const std::vector<Case> cases = {
      {{}, {"http/1.1"}},
      {{"h2", "http/1.1"}, {"h2", "http/1.1"}},
      {{"http/1.1", "h2", "h2"}, {"http/1.1", "h2"}},
      {{"h3", "foo"}, {"http/1.1"}},
      {{"http/1.0"}, {"http/1.1"}},
      {{"h2"}, {"h2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(upstream_alpn_offer(c.client), c.offer) << ::testing::PrintToString(c.client);

  const auto shape = new_connection_shape("x:1", {"h3", "foo", "bar", "h3"}, std::string("http/1.1"), std::nullopt,
                                          ConnectionOutcome::accepted);
  EXPECT_EQ(shape.client_alpn, (Ids{"h3", "other"}));
  EXPECT_EQ(shape.client_selected_alpn, "http/1.1");
  EXPECT_EQ(shape.upstream_alpn, std::nullopt);
}

TEST(CaptureConnection, TargetsAreNormalised) {
  struct Case {
    std::string target;
    std::string recorded;
  };
  const std::vector<Case> cases = {
      {"API.Example.com:443", "api.example.com:443"},
      {"[::1]:8443", "[::1]:8443"},
      {"[FE80::1]:443", "[fe80::1]:443"},
      {"my_host:443", "{target}"},
      {"host:0", "{target}"},
      {"host:65536", "{target}"},
      {"host:00443", "host:00443"},
      {":443", "{target}"},
      {"host", "{target}"},
      {"[]:443", "{target}"},
      {"[zz]:443", "{target}"},
      {std::string(257, 'a') + ":443", "{target}"},
      {std::string(256, 'a') + ":443", std::string(256, 'a') + ":443"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(new_connection_shape(c.target, {}, std::nullopt, std::nullopt, ConnectionOutcome::no_tls).target,
              c.recorded)
        << c.target;
}

TEST(CaptureLog, ConnectionsAndExchangesStopAtTheirLimits) {
  Limits limits;
  limits.connections = 2;
  limits.exchanges = 3;
  CaptureLog log(limits);
  EXPECT_EQ(log.add_connection({}), (std::pair<bool, std::size_t>{true, 0}));
  EXPECT_EQ(log.add_connection({}), (std::pair<bool, std::size_t>{true, 1}));
  EXPECT_EQ(log.add_connection({}), (std::pair<bool, std::size_t>{false, 2}));
  log.add_exchange(5, {});  // no such connection: not counted
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(log.exchanges_full()) << i;
    log.add_exchange(0, {});
  }
  // From here on no exchange is recorded at all.
  EXPECT_TRUE(log.exchanges_full());
  log.add_exchange(1, {});  // over the run's limit
  log.add_exchange(7, {});  // no such connection
  auto [connections, count] = log.take();
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_EQ(connections[0].exchanges.size(), 3u);
  EXPECT_TRUE(connections[1].exchanges.empty());
  EXPECT_EQ(count, 3u);
  EXPECT_FALSE(log.exchanges_full());
  auto [after, after_count] = log.take();
  EXPECT_TRUE(after.empty());
  EXPECT_EQ(after_count, 0u);
}

TEST(CaptureLeaves, CacheHoldsAtMostItsLimit) {
  auto ca = cert::make_capture_ca();
  ASSERT_TRUE(ca) << ca.error().message;
  auto upstream = proxy::upstream_tls_config();
  ASSERT_TRUE(upstream);
  CaptureState state;
  state.ca = *ca;
  state.limits.leaves = 2;
  auto a = leaf_for_host(state, "A.test", false);
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(leaf_for_host(state, "a.test", false)->get(), a->get());  // the same entry, in lower case
  ASSERT_TRUE(leaf_for_host(state, "a.test", true));                  // another protocol: another entry
  EXPECT_EQ(state.leaves_issued.load(), 2u);
  ASSERT_TRUE(leaf_for_host(state, "c.test", false));  // the cache is full: issued, not kept
  ASSERT_TRUE(leaf_for_host(state, "c.test", false));
  EXPECT_EQ(state.leaves_issued.load(), 4u);
  EXPECT_EQ(state.leaves.size(), 2u);
  EXPECT_FALSE(leaf_for_host(state, "bad/host", false));
}

// The ClientHello an OpenSSL client sends with `alpn` (wire form).
std::string client_hello(const std::string& alpn_wire) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  if (!alpn_wire.empty())
    SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(alpn_wire.data()),
                        static_cast<unsigned>(alpn_wire.size()));
  SSL_set_tlsext_host_name(ssl, "example.test");
  SSL_connect(ssl);
  char* data = nullptr;
  const long n = BIO_get_mem_data(out, &data);
  std::string bytes(data, static_cast<std::size_t>(n));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return bytes;
}

TEST(ClientHello, OfferedProtocolsAndNotTls) {
  using Status = HelloRead::Status;
  const std::string hello = client_hello(std::string("\x02h2\x08http/1.1\x02h3", 15));
  auto read = read_client_hello(hello);
  EXPECT_EQ(read.status, Status::hello);
  EXPECT_EQ(read.alpn, (std::vector<std::string>{"h2", "http/1.1", "h3"}));

  const std::string plain = client_hello("");
  read = read_client_hello(plain);
  EXPECT_EQ(read.status, Status::hello);
  EXPECT_TRUE(read.alpn.empty());

  // Any prefix waits for more; the same hello split over two records reads the same.
  for (std::size_t n : {0ul, 1ul, 4ul, 5ul, 40ul, hello.size() - 1})
    EXPECT_EQ(read_client_hello(std::string_view(hello).substr(0, n)).status, Status::need_more) << n;
  const std::string body = hello.substr(5);
  std::string split = hello.substr(0, 3) + std::string("\x00\x10", 2) + body.substr(0, 16);
  const std::size_t rest = body.size() - 16;
  split += hello.substr(0, 3) + std::string(1, static_cast<char>(rest >> 8)) + std::string(1, static_cast<char>(rest & 0xff)) +
           body.substr(16);
  read = read_client_hello(split);
  EXPECT_EQ(read.status, Status::hello);
  EXPECT_EQ(read.alpn.size(), 3u);

  EXPECT_EQ(read_client_hello("GET / HTTP/1.1\r\n\r\n").status, Status::not_tls);
  EXPECT_EQ(read_client_hello(std::string("\x16\x03\x01\x00\x04\x02\x00\x00\x00", 9)).status, Status::not_tls);
  // A hello that claims more than 64 KiB.
  EXPECT_EQ(read_client_hello(std::string("\x16\x03\x01\x00\x04\x01\x01\x00\x01", 9)).status, Status::not_tls);
  // A hello whose extensions run past its end.
  std::string broken = hello;
  broken[broken.size() - 1] ^= 0x7f;
  broken.resize(broken.size());
  EXPECT_NE(read_client_hello(broken.substr(0, 5) + body.substr(0, 4) + std::string(40, '\xff')).status, Status::hello);
}

TEST(UpstreamUri, AuthorityAndPath) {
  struct Case {
    std::string host;
    std::uint16_t port;
    std::string uri;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"api.test", 443, "/v1/x?y=1", "https://api.test/v1/x?y=1"},
      {"api.test", 8443, "/", "https://api.test:8443/"},
      {"::1", 443, "/a", "https://[::1]/a"},
      {"::1", 8443, "/a", "https://[::1]:8443/a"},
      {"api.test", 443, "", "https://api.test/"},
  };
  for (const auto& c : cases) EXPECT_EQ(upstream_https_uri(c.host, c.port, c.uri).value_or("(failed)"), c.want);
  EXPECT_FALSE(upstream_https_uri("bad host", 443, "/"));
}

bool truncated(const base::Json& body) { return body.contains("truncated") && body["truncated"].get<bool>(); }

// A pending exchange on connection 0 of a log with one connection.
struct Recorder {
  std::shared_ptr<CaptureLog> log = std::make_shared<CaptureLog>(Limits{});
  Recorder() { log->add_connection({}); }
  PendingExchange pending(bool with_response) {
    PendingExchange p;
    p.method = "POST";
    p.uri = "/v1/x";
    p.request_headers = {{"content-type", "application/json"}};
    p.log = log;
    if (with_response) p.response = RecordedResponse{200, {{"content-type", "text/plain"}}};
    return p;
  }
  std::vector<ExchangeShape> taken() { return log->take().first.at(0).exchanges; }
};

TEST(Recording, BodyCopiesAndTheirEnd) {
  struct Case {
    const char* name;
    std::size_t request_bytes;
    bool request_ends;
    std::size_t response_bytes;
    bool response_ends;  // else the body is dropped (the client went away)
    bool request_truncated;
    bool response_truncated;
  };
  const std::vector<Case> cases = {
      {"get", 0, true, 5, true, false, false},
      {"exact limit", kKeptLimit, true, kKeptLimit, true, false, false},
      {"one over", kKeptLimit + 1, true, kKeptLimit + 1, true, true, true},
      {"request still open", 10, false, 5, true, true, false},
      {"dropped", 3, true, 5, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    PendingExchange p = r.pending(true);
    RecordingRequestBody request = wrap_request_body(p.request_body, c.request_bytes == 0 && c.request_ends);
    if (c.request_bytes > 0) {
      request.data(std::string(c.request_bytes - c.request_bytes / 2, 'a'));
      request.data(std::string(c.request_bytes / 2, 'b'));
      if (c.request_ends) request.end();
    }
    {
      auto response = RecordingResponseBody::recording(std::move(p));
      response.data(std::string(c.response_bytes, 'r'));
      if (c.response_ends) {
        response.end();
        EXPECT_FALSE(response.pending());
        response.data("late");  // not copied, not recorded again
      }
    }
    auto exchanges = r.taken();
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(truncated(exchanges[0].request_body), c.request_truncated);
    EXPECT_EQ(truncated(exchanges[0].response_body), c.response_truncated);
    EXPECT_EQ(exchanges[0].request_body["size_bytes"].get<std::size_t>(), std::min(c.request_bytes, kKeptLimit));
    EXPECT_EQ(exchanges[0].response_body["size_bytes"].get<std::size_t>(), std::min(c.response_bytes, kKeptLimit));
  }
}

TEST(Recording, FailuresAndTheBadGatewayExchange) {
  {
    Recorder r;
    PendingExchange p = r.pending(false);
    p.request_body->body.finished = true;
    finish_exchange(std::move(p), std::nullopt);  // the proxy's own 502
    auto exchanges = r.taken();
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_FALSE(exchanges[0].request.is_null());
    EXPECT_TRUE(exchanges[0].response.is_null());
    EXPECT_TRUE(exchanges[0].response_body.is_null());
  }
  {
    Recorder r;
    {
      auto response = RecordingResponseBody::recording(r.pending(true));
      response.data("abc");
      response.error();
      response.error();
    }
    auto exchanges = r.taken();
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_TRUE(truncated(exchanges[0].response_body));
  }
  {
    // An empty body (the 502's) and a body without an exchange record nothing.
    Recorder r;
    { auto empty = RecordingResponseBody::empty(); }
    { auto unrecorded = RecordingResponseBody::recording(std::nullopt); unrecorded.data("x"); unrecorded.end(); }
    EXPECT_TRUE(r.taken().empty());
  }
}

}  // namespace
}  // namespace capture
