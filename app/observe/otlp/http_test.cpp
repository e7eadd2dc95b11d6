#include "app/observe/otlp/http.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "core/codec/codec.h"

namespace rdl::otlp_http {
namespace {

// A connection that delivers scripted pieces, one per read (a piece longer than the read
// is split), then ends the stream or fails.
class ScriptedStream final : public Stream {
 public:
  explicit ScriptedStream(std::deque<std::string> pieces, bool fail_at_end = false)
      : pieces_(std::move(pieces)), fail_at_end_(fail_at_end) {}

  std::optional<std::size_t> read_some(char* buf, std::size_t max) override {
    ++reads_;
    max_asked_ = std::max(max_asked_, max);
    if (pieces_.empty()) {
      if (fail_at_end_) return std::nullopt;
      return 0;
    }
    std::string& p = pieces_.front();
    const std::size_t n = std::min(max, p.size());
    std::copy_n(p.data(), n, buf);
    consumed_ += n;
    p.erase(0, n);
    if (p.empty()) pieces_.pop_front();
    return n;
  }
  bool write_all(std::string_view bytes) override {
    written_ += bytes;
    consumed_at_write_ = consumed_;
    return true;
  }

  std::string written_;
  std::size_t consumed_ = 0;
  std::size_t consumed_at_write_ = 0;
  std::size_t reads_ = 0;
  std::size_t max_asked_ = 0;
  std::size_t unread() const {
    std::size_t n = 0;
    for (const auto& p : pieces_) n += p.size();
    return n;
  }

 private:
  std::deque<std::string> pieces_;
  bool fail_at_end_;
};

std::string head(std::string_view extra = "", std::string_view path = "/v1/logs", std::string_view method = "POST") {
  std::string h = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:4318\r\n";
  h += extra;
  h += "\r\n";
  return h;
}

std::expected<OtlpHttpRequest, HttpRefusal> read_all(std::deque<std::string> pieces, bool fail_at_end = false) {
  ScriptedStream s(std::move(pieces), fail_at_end);
  return read_request(s);
}

HttpRefusal refusal(std::deque<std::string> pieces, bool fail_at_end = false) {
  auto r = read_all(std::move(pieces), fail_at_end);
  EXPECT_FALSE(r.has_value());
  return r ? HttpRefusal{0, "accepted"} : r.error();
}

TEST(HttpAnswers, ExactBytes) {
  EXPECT_EQ(success_response(false),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  EXPECT_EQ(success_response(true),
            "HTTP/1.1 200 OK\r\nContent-Type: application/x-protobuf\r\nContent-Length: 0\r\nConnection: "
            "close\r\n\r\n");
  EXPECT_EQ(status_response(503, "text/plain", "busy"),
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 4\r\nConnection: "
            "close\r\n\r\nbusy");
  const std::pair<int, const char*> phrases[] = {
      {200, "OK"}, {400, "Bad Request"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {408, "Request Timeout"}, {411, "Length Required"}, {413, "Payload Too Large"},
      {415, "Unsupported Media Type"}, {431, "Request Header Fields Too Large"}, {503, "Service Unavailable"},
      {500, "Error"}, {501, "Error"}};
  for (auto [status, phrase] : phrases) EXPECT_EQ(reason_phrase(static_cast<std::uint16_t>(status)), phrase);
}

TEST(HttpSmallOps, MediaTypeHeaderValueFindBytes) {
  EXPECT_EQ(media_type(" Application/JSON ; charset=utf-8"), "application/json");
  EXPECT_EQ(media_type("text/plain"), "text/plain");
  OtlpHttpRequest r;
  r.headers = {{"a", "1"}, {"b", "2"}, {"a", "3"}};
  ASSERT_TRUE(header_value(r, "a"));
  EXPECT_EQ(*header_value(r, "a"), "1");
  EXPECT_FALSE(header_value(r, "A"));
  EXPECT_EQ(find_bytes("abcabc", "ca"), 2u);
  EXPECT_FALSE(find_bytes("abc", ""));
  EXPECT_FALSE(find_bytes("abc", "x"));
  EXPECT_EQ(transfer_codings(" GZIP;q=1 , ,Chunked "), (std::vector<std::string>{"gzip", "chunked"}));
}

TEST(HttpReader, ReadsHeadersAndSizedBody) {
  auto r = read_all({"POST /v1/logs?x=1 HTTP/1.1\r\n  Host :  127.0.0.1:4318  \r\nX-A: 1\r\nx-a: 2\r\nContent-Length: 5"
                     "\r\n\r\nhel",
                     "lo-next-request"});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->path, "/v1/logs?x=1");
  ASSERT_EQ(r->headers.size(), 4u);
  EXPECT_EQ(r->headers[0].name, "host");
  EXPECT_EQ(r->headers[0].value, "127.0.0.1:4318");
  EXPECT_EQ(r->headers[1].name, "x-a");
  EXPECT_EQ(r->headers[2].value, "2");
  EXPECT_EQ(r->body, "hello");
}

TEST(HttpReader, BodyReadsStopAtTheBodyEnd) {
  // The reads of a sized body never ask for more than what is missing.
  ScriptedStream s({head("Content-Length: 3000\r\n"), std::string(3000, 'b') + "TRAILING"});
  auto r = read_request(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.size(), 3000u);
  EXPECT_EQ(s.unread(), 8u);
}

TEST(HttpReader, HeadLimits) {
  // 16,385 bytes without a blank line: refused without another read.
  std::string big = "POST /v1/logs HTTP/1.1\r\nX: " + std::string(16'385, 'a');
  EXPECT_EQ(refusal({big.substr(0, 16'385)}), (HttpRefusal{431, "head too large"}));
  // The blank line arrives in the read after exactly 16,384 bytes.
  std::string exact = "GET /v1/logs HTTP/1.1\r\nHost: 127.0.0.1:1\r\nX: ";
  exact += std::string(16'384 - exact.size(), 'a');
  ASSERT_EQ(exact.size(), 16'384u);
  std::deque<std::string> pieces;
  for (std::size_t i = 0; i < exact.size(); i += 2048) pieces.push_back(exact.substr(i, 2048));
  pieces.push_back("\r\n\r\n");
  auto ok = read_all(pieces);
  EXPECT_TRUE(ok) << ok.error().message;

  std::string h64 = "GET /v1/logs HTTP/1.1\r\n";
  for (int i = 0; i < 64; ++i) h64 += "h" + std::to_string(i) + ": v\r\n";
  EXPECT_TRUE(read_all({h64 + "\r\n"}));
  EXPECT_EQ(refusal({h64 + "h64: v\r\n\r\n"}), (HttpRefusal{431, "too many headers"}));
}

TEST(HttpReader, RefusalsOfTheHead) {
  struct Case {
    std::string input;
    HttpRefusal want;
  };
  const Case cases[] = {
      {"POST /v1/logs HTTP/1.1\r\nHost: x", {400, "truncated head"}},
      {"POST /v1/logs HTTP/1.1\r\nX: \xff\r\n\r\n", {400, "head encoding"}},
      {"POST /v1/logs HTTP/2\r\nHost: x\r\n\r\n", {400, "request line"}},
      {"POST  /v1/logs HTTP/1.1\r\nHost: x\r\n\r\n", {400, "request line"}},
      {"POST /v1/logs\r\nHost: x\r\n\r\n", {400, "request line"}},
      {"POST /v1/logs HTTP/1\r\nHost: x\r\n\r\n", {400, "request line"}},
      {"POST /v1/logs HTTP/1.1\r\nno colon\r\n\r\n", {400, "header"}},
      {head(), {411, "length required"}},
      {head("Transfer-Encoding: gzip\r\n"), {411, "length required"}},
      {head("Content-Length: -1\r\n"), {400, "content-length"}},
      {head("Content-Length: 1x\r\n"), {400, "content-length"}},
      {head("Content-Length: +\r\n"), {400, "content-length"}},
      {head("Content-Length: 99999999999999999999\r\n"), {400, "content-length"}},
      {head("Content-Length: 8388609\r\n"), {413, "body too large"}},
      {head("Content-Length: 10\r\n") + "abc", {400, "truncated body"}},
      {head("Content-Length: 2\r\nContent-Encoding: br\r\n") + "ab", {415, "content-encoding"}},
      {head("Content-Length: 2\r\nContent-Encoding: gzip\r\n") + "ab", {400, "gzip"}},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal({c.input}), c.want) << c.input;
  EXPECT_EQ(refusal({"POST /v1/logs HTTP/1.1\r\n"}, true), (HttpRefusal{408, "read"}));
  EXPECT_EQ(refusal({head("Content-Length: 10\r\n") + "abc"}, true), (HttpRefusal{408, "read"}));
}

TEST(HttpReader, AcceptedRequestLines) {
  EXPECT_TRUE(read_all({"POST /v1/logs HTTP/1.0\r\nContent-Length: 0\r\n\r\n"}));
  auto r = read_all({"PUT /v1/logs HTTP/1.1 trailing words\r\nHost: a\r\n\r\n"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "PUT");
}

TEST(HttpReader, BodyIsNotReadForOtherMethodsOrBrowsers) {
  ScriptedStream get({head("Content-Length: 4\r\n", "/v1/logs", "GET"), "body"});
  auto r = read_request(get);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(get.unread(), 4u);
  EXPECT_EQ(validate_request(*r, 4318).error(), (HttpRefusal{405, "method"}));

  ScriptedStream origin({head("Origin: http://x\r\nContent-Length: 4\r\n"), "body"});
  r = read_request(origin);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(origin.unread(), 4u);
}

TEST(HttpReader, ContentLengthAtTheLimit) {
  std::deque<std::string> pieces{head("Content-Length: 8388608\r\n")};
  pieces.push_back(std::string(8'388'608, 'x'));
  ScriptedStream s(pieces);
  auto r = read_request(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.size(), 8'388'608u);
  EXPECT_EQ(s.max_asked_, 2048u);
}

TEST(HttpReader, Expect100ContinueBeforeTheBody) {
  ScriptedStream s({head("Expect: 100-Continue\r\nContent-Length: 2\r\n"), "{}"});
  auto r = read_request(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(s.written_, "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_EQ(s.consumed_at_write_, head("Expect: 100-Continue\r\nContent-Length: 2\r\n").size());
  EXPECT_EQ(r->body, "{}");
}

TEST(HttpReader, GzipContentEncoding) {
  const std::string body = R"({"resourceLogs":[]})";
  auto gz = codec::gzip(body);
  ASSERT_TRUE(gz);
  auto r = read_all({head("Content-Encoding: GZIP\r\nContent-Length: " + std::to_string(gz->size()) + "\r\n") + *gz});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, body);
  r = read_all({head("Content-Encoding: identity\r\nContent-Length: 2\r\n") + "ab"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ab");

  auto bomb = codec::gzip(std::string(8'388'609, 'z'));
  ASSERT_TRUE(bomb);
  EXPECT_EQ(refusal({head("Content-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb->size()) + "\r\n") + *bomb}),
            (HttpRefusal{413, "inflated body too large"}));
  auto fits = codec::gzip(std::string(8'388'608, 'z'));
  r = read_all({head("Content-Encoding: gzip\r\nContent-Length: " + std::to_string(fits->size()) + "\r\n") + *fits});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.size(), 8'388'608u);
}

TEST(HttpChunked, DecodesChunksAndCodings) {
  auto r = read_all({head("Transfer-Encoding: chunked\r\n"), "5\r\nhel", "lo\r\n1a;ext=1\r\n", std::string(26, 'q'),
                     "\r\n0\r\nTrailer: x\r\n\r\n"});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "hello" + std::string(26, 'q'));

  // gzip then chunked: the chunked data is the gzip form of the body.
  auto gz = codec::gzip("payload");
  std::string chunk = [&] {
    char hex[32];
    std::snprintf(hex, sizeof hex, "%zx", gz->size());
    return std::string(hex) + "\r\n" + *gz + "\r\n0\r\n\r\n";
  }();
  r = read_all({head("Transfer-Encoding: gzip, chunked\r\n") + chunk});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "payload");
}

TEST(HttpChunked, Refusals) {
  const std::string te = "Transfer-Encoding: chunked\r\n";
  struct Case {
    std::string input;
    HttpRefusal want;
  };
  const Case cases[] = {
      {head(te) + "zz\r\n", {400, "chunk size"}},
      {head(te) + "\r\n", {400, "chunk size"}},
      {head(te) + "+\r\n", {400, "chunk size"}},
      {head(te) + "-\r\n", {400, "chunk size"}},
      {head(te) + "-5\r\n", {400, "chunk size"}},
      {head(te) + "11111111111111111\r\n", {400, "chunk size"}},
      {head(te) + "\xff\r\n", {400, "chunk"}},
      {head(te) + "5\r\nab", {400, "truncated chunked body"}},
      {head(te) + "800001\r\n", {413, "body too large"}},
      {head("Transfer-Encoding: chunked, gzip\r\n") + "0\r\n\r\n", {400, "transfer-encoding"}},
      {head("Transfer-Encoding: chunked, chunked\r\n") + "0\r\n\r\n", {400, "transfer-encoding"}},
      {head("Transfer-Encoding: br, chunked\r\n") + "0\r\n\r\n", {415, "transfer-encoding"}},
      {head("Transfer-Encoding: gzip\r\nContent-Length: 2\r\n") + "ab", {400, "transfer-encoding"}},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal({c.input}), c.want) << c.input;
  EXPECT_EQ(refusal({head(te) + "5\r\nab"}, true), (HttpRefusal{408, "read"}));
}

TEST(HttpChunked, TotalAboveTheLimitIsRefusedBeforeTheChunkIsRead) {
  // 8 MiB in one chunk, then a chunk of one more byte whose data never arrives.
  ScriptedStream s({head("Transfer-Encoding: chunked\r\n"), "800000\r\n", std::string(8'388'608, 'a'), "\r\n1\r\n",
                    "X\r\n0\r\n\r\n"});
  auto r = read_request(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (HttpRefusal{413, "body too large"}));
  EXPECT_EQ(s.unread(), std::string("X\r\n0\r\n\r\n").size());
}

TEST(HttpChunked, RawBufferBound) {
  // A chunk-size line that never ends stops at 16 MiB of raw data.
  std::deque<std::string> pieces{head("Transfer-Encoding: chunked\r\n")};
  for (int i = 0; i < 4200; ++i) pieces.push_back(std::string(4096, '0'));
  EXPECT_EQ(refusal(pieces), (HttpRefusal{413, "body too large"}));
}

// The frame of a request arriving byte by byte ends exactly where the request does (the
// bytes after it belong to the next one), and the request read back from those bytes is
// what the reader makes of the connection.
TEST(HttpFrame, EndsWhereTheRequestEnds) {
  const std::string te = "Transfer-Encoding: chunked\r\n";
  const std::string next = "POST /v1/logs HTTP/1.1\r\n";
  struct Case {
    std::string request;
    bool accepted;
    bool continues = false;
  };
  const Case cases[] = {
      {head("Content-Length: 5\r\n") + "hello", true},
      {head("Content-Length: 0\r\n"), true},
      {head("Expect: 100-Continue\r\nContent-Length: 2\r\n") + "{}", true, true},
      {head(te) + "5\r\nhello\r\n1a;ext=1\r\n" + std::string(26, 'q') + "\r\n0\r\n\r\n", true},
      {head(te) + "2\r\n{}\r\n0\r\nTrailer: x\r\nOther: y\r\n\r\n", true},
      // Refused from the head: nothing after it is the request's.
      {head("", "/v1/logs", "GET"), true},
      {head("Origin: http://x\r\nContent-Length: 5\r\n"), true},
      {head(), false},
      {head("Content-Length: 8388609\r\n"), false},
      {head("Content-Length: -1\r\n"), false},
      {head("Transfer-Encoding: gzip\r\n"), false},
      {"GET / HTTP/2\r\n\r\n", false},
      {head(te) + "zz\r\n", false},
      {head(te) + "800001\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const std::string bytes = c.request + next;
    RequestFrame frame;
    std::size_t fed = 0;
    while (fed < bytes.size() && !frame.advance(std::string_view(bytes).substr(0, ++fed))) {
    }
    ASSERT_TRUE(frame.done());
    EXPECT_EQ(frame.end(), c.request.size());
    EXPECT_EQ(frame.wants_continue(), c.continues);
    MemoryStream in(std::string_view(bytes).substr(0, frame.end()));
    auto framed = read_request(in);
    auto streamed = read_all({bytes});
    EXPECT_EQ(framed.has_value(), c.accepted);
    ASSERT_EQ(framed.has_value(), streamed.has_value());
    if (framed) EXPECT_EQ(framed->body, streamed->body);
    else EXPECT_EQ(framed.error(), streamed.error());
  }
}

TEST(HttpFrame, HeadThatNeverEndsIsDoneOnceTheReaderWouldRefuseIt) {
  RequestFrame frame;
  const std::string bytes = "POST /v1/logs HTTP/1.1\r\n" + std::string(kMaxHead + kHeadReadSize, 'h');
  EXPECT_FALSE(frame.advance(std::string_view(bytes).substr(0, kMaxHead)));
  ASSERT_TRUE(frame.advance(bytes));
  MemoryStream in(std::string_view(bytes).substr(0, frame.end()));
  EXPECT_EQ(read_request(in).error(), (HttpRefusal{431, "head too large"}));
}

TEST(HttpRequest, PersistentAsTheClientAsks) {
  struct Case {
    std::string_view version;
    std::string_view connection;
    bool persistent;
  };
  const Case cases[] = {
      {"HTTP/1.1", "", true},
      {"HTTP/1.1", "Connection: close\r\n", false},
      {"HTTP/1.1", "Connection: upgrade, Close\r\n", false},
      {"HTTP/1.1", "Connection: keep-alive\r\n", true},
      {"HTTP/1.0", "", false},
      {"HTTP/1.0", "Connection: Keep-Alive\r\n", true},
      {"HTTP/1.0", "Connection: keep-alive\r\nConnection: close\r\n", false},
  };
  for (const Case& c : cases) {
    std::string h = "POST /v1/logs " + std::string(c.version) + "\r\nHost: h\r\n" + std::string(c.connection);
    h.resize(h.size() - 2);  // the head ends before its blank line
    auto r = parse_head(h);
    ASSERT_TRUE(r) << c.connection;
    EXPECT_EQ(r->persistent, c.persistent) << c.version << " " << c.connection;
  }
  EXPECT_EQ(success_response(true, true),
            "HTTP/1.1 200 OK\r\nContent-Type: application/x-protobuf\r\nContent-Length: 0\r\nConnection: "
            "keep-alive\r\n\r\n");
}

// A socket read with a deadline on the connection's clock and the listener's wake.
TEST(HttpFdStream, ReadsEndAtTheDeadlineOrTheWake) {
  struct Case {
    const char* name;
    std::string sent;
    bool peer_closed;
    std::int64_t deadline_in_ms;  // from the clock's time when the stream was made
    std::int64_t clock_moves_ms;  // before the read
    bool woken;
    std::optional<std::size_t> want;  // none: the read fails
  };
  const Case cases[] = {
      {"bytes before the deadline", "abc", false, 10'000, 0, false, 3},
      {"the end of the stream before the deadline", "", true, 10'000, 0, false, 0},
      {"bytes that keep coming do not move the deadline", "abc", false, 10'000, 10'000, false, std::nullopt},
      {"nothing before the deadline", "", false, 50, 0, false, std::nullopt},
      {"the wake ends a wait for bytes", "", false, 600'000, 0, true, std::nullopt},
      {"the wake ends reading even with bytes waiting", "abc", false, 600'000, 0, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    auto wake = platform::WakeFd::create();
    ASSERT_TRUE(wake);
    base::FakeClock clock;
    FdStream stream(sv[0], clock, clock.monotonic_ms() + c.deadline_in_ms, &*wake);
    if (!c.sent.empty()) {
      ASSERT_EQ(::write(sv[1], c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
    }
    if (c.peer_closed) ::close(sv[1]);
    clock.advance_ms(c.clock_moves_ms);
    if (c.woken) wake->signal();
    char buf[16];
    EXPECT_EQ(stream.read_some(buf, sizeof buf), c.want);
    ::close(sv[0]);
    if (!c.peer_closed) ::close(sv[1]);
  }
}

TEST(HttpValidate, ChecksInOrder) {
  auto req = [](std::vector<Header> headers, std::string path = "/v1/logs", std::string method = "POST") {
    OtlpHttpRequest r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.headers = std::move(headers);
    return r;
  };
  const Header host{"host", "127.0.0.1:4318"};
  const Header json{"content-type", "application/json; charset=utf-8"};
  const Header proto{"content-type", "application/x-protobuf"};
  struct Case {
    OtlpHttpRequest r;
    std::expected<OtlpRoute, HttpRefusal> want;
  };
  auto no = [](std::uint16_t s, std::string_view m) { return std::unexpected(HttpRefusal{s, m}); };
  const Case cases[] = {
      {req({}), no(400, "host required")},
      {req({host, {"origin", "x"}, json}), no(403, "browser request")},
      {req({host, {"sec-fetch-mode", "cors"}, json}), no(403, "browser request")},
      {req({json}), no(400, "host required")},
      {req({{"host", "127.0.0.1"}, json}), no(403, "host")},
      {req({{"host", "127.0.0.1:4319"}, json}), no(403, "host")},
      {req({{"host", "LOCALHOST:4318"}, json}), OtlpRoute{Route::logs, false}},
      {req({host, {"host", "evil:1"}, json}), OtlpRoute{Route::logs, false}},
      {req({host, json}, "/v1/traces?x=1#f"), OtlpRoute{Route::traces, false}},
      {req({host, proto}, "/v1/metrics"), OtlpRoute{Route::metrics, true}},
      {req({host, {"content-type", "application/protobuf"}}, "/v1/logs"), OtlpRoute{Route::logs, true}},
      {req({host, json}, "/v1/traces/"), no(404, "path")},
      {req({host, json}, "/v1/logs", "GET"), no(405, "method")},
      {req({host, json}, "/other", "GET"), no(404, "path")},
      {req({host, json}, "/v1/logs", "post"), no(405, "method")},
      {req({host, {"content-type", "text/json"}}), no(415, "content-type")},
      {req({host}), no(415, "content-type")},
  };
  for (const Case& c : cases) {
    auto got = validate_request(c.r, 4318);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.r.path;
    if (got && c.want) {
      EXPECT_EQ(*got, *c.want);
    } else if (!got && !c.want) {
      EXPECT_EQ(got.error(), c.want.error()) << c.r.path;
    }
  }
}

}  // namespace
}  // namespace rdl::otlp_http
