// HTTP/2 through the proxy end to end: Node.js `http2` clients (ALPN "h2" only, through
// CONNECT, trusting the local CA by NODE_EXTRA_CA_CERTS) and curl, against the Node.js
// `http2` stub of testdata/ or, for an upstream without h2, the HTTPS stub.
#include <algorithm>

#include <gtest/gtest.h>

#include "base/json.h"
#include "cli/proxy/proxy_fixture_testing.h"

namespace proxy {
namespace {

using testing::Child;
using testing::pattern;
using testing::ProxyTest;
using testing::Stub;

const std::string kClientH2 = testing::kSource + "/cli/proxy/testdata/client_h2.js";
const std::string kStressH2 = testing::kSource + "/cli/proxy/testdata/stress_h2.js";
const std::string kLateSettingsH2 = testing::kSource + "/cli/proxy/testdata/late_settings_h2.js";

class ProxyH2Test : public ProxyTest {
 public:
  using ProxyTest::dir_;
  using ProxyTest::handle_;
  using ProxyTest::start;
  using ProxyTest::start_stub;

 protected:
  void SetUp() override {
    ProxyTest::SetUp();
    if (const char* v = std::getenv("NODE_EXTRA_CA_CERTS")) saved_extra_certs_ = v;
  }
  void TearDown() override {
    if (saved_extra_certs_)
      ::setenv("NODE_EXTRA_CA_CERTS", saved_extra_certs_->c_str(), 1);
    else
      ::unsetenv("NODE_EXTRA_CA_CERTS");
    ProxyTest::TearDown();
  }
  std::optional<std::string> saved_extra_certs_;

  Stub start_h2_stub() { return start_stub("good", {}, testing::kStubH2); }

  // The client for `requests` (a JSON list), started; its lines come from `child->line()`.
  // `then`: "--wait-close" or "--wait-goaway" (client_h2.js).
  std::unique_ptr<Child> client(const std::string& requests, const std::string& then = "") {
    std::vector<std::string> argv = {"node", kClientH2, std::to_string(handle_.port), "api.test", "443", requests};
    if (!then.empty()) argv.push_back(then);
    // The test's own environment may name a bundle already; the child must get ours.
    ::setenv("NODE_EXTRA_CA_CERTS", (dir_ / "local-ca.pem").c_str(), 1);
    return std::make_unique<Child>(argv);
  }

  // Every line of the client until it exits.
  static std::vector<std::string> all_lines(Child& child) {
    std::vector<std::string> out;
    while (auto l = child.line(60)) out.push_back(*l);
    return out;
  }

  // The "response <i> …" line of request `i`.
  static std::string response(const std::vector<std::string>& lines, int i) {
    const std::string prefix = "response " + std::to_string(i) + " ";
    for (const auto& l : lines)
      if (l.starts_with(prefix)) return l.substr(prefix.size());
    return "(no response " + std::to_string(i) + ")";
  }

  static long count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }

  // Stub lines up to and including the first that begins with `prefix`.
  static std::vector<std::string> lines_until(Stub& stub, const std::string& prefix) {
    std::vector<std::string> out;
    while (auto l = stub.child->line(60)) {
      out.push_back(*l);
      if (l->starts_with(prefix)) break;
    }
    return out;
  }
};

TEST_F(ProxyH2Test, ConcurrentStreamsShareOneUpstreamConnectionAndArriveUnchanged) {
  Stub stub = start_h2_stub();
  start(stub.port);
  const std::string upload = pattern(3 << 20);
  testing::write_text(dir_ / "upload.bin", upload);
  const std::string requests = R"([{"path":"/v1/hold"},{"path":"/v1/hold"},)"
                               R"({"method":"POST","path":"/echo","body":")" +
                               (dir_ / "upload.bin").string() + R"(","out":")" + (dir_ / "echo.bin").string() +
                               R"("},{"path":"/bytes?n=67108864","out":")" + (dir_ / "big.bin").string() + R"("}])";
  auto agent = client(requests);
  // Both held requests are open at the host at once.
  auto seen = lines_until(stub, "holding 2");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "holding 2");
  stub.child->send("release\n");
  const auto lines = all_lines(*agent);
  for (int i = 0; i < 4; ++i) EXPECT_NE(response(lines, i).find(R"("status":200)"), std::string::npos) << i;
  EXPECT_NE(response(lines, 0).find(R"("length":)"), std::string::npos);
  EXPECT_TRUE(testing::read_text(dir_ / "echo.bin") == upload);
  EXPECT_TRUE(testing::read_text(dir_ / "big.bin") == pattern(64u << 20));
  auto rest = lines_until_quiet(stub);
  seen.insert(seen.end(), rest.begin(), rest.end());
  EXPECT_EQ(count_prefix(seen, "connection"), 1);
  EXPECT_EQ(count_prefix(seen, "request"), 4);
  // The two metered streams got a meter each, each with its head, its data and one end.
  ASSERT_TRUE(meter(1));
  EXPECT_FALSE(meter(2));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(meter(i)->calls(), (std::vector<std::string>{"head 200", "data", "end"})) << i;
}

TEST_F(ProxyH2Test, TheRequestThatOpensTheConnectionDoesNotWaitForTheHostsSettings) {
  // The host sends its SETTINGS only after the first request: that request must already
  // be on its way.
  Stub host = start_stub("good", {}, kLateSettingsH2);
  start(host.port);
  auto agent = client(R"([{"path":"/x"}])");
  const auto lines = all_lines(*agent);
  EXPECT_NE(response(lines, 0).find(R"("status":200)"), std::string::npos) << response(lines, 0);
  EXPECT_NE(response(lines, 0).find(R"("length":8)"), std::string::npos) << response(lines, 0);
}

TEST_F(ProxyH2Test, TrailersBothWaysAndTheTargetForTheHost) {
  Stub stub = start_h2_stub();
  start(stub.port);
  auto agent = client(R"([{"path":"/headers?x=1","headers":{"te":"trailers","x-kept":"yes"}},)"
                      R"({"path":"/trailers"}])");
  const auto lines = all_lines(*agent);
  EXPECT_NE(response(lines, 1).find(R"("trailers":{"x-done":"yes"})"), std::string::npos) << response(lines, 1);
  EXPECT_NE(response(lines, 1).find(R"("length":20)"), std::string::npos) << response(lines, 1);
  const auto seen = lines_until_quiet(stub);
  const auto request = std::find_if(seen.begin(), seen.end(), [](auto& l) { return l.find("/headers") != std::string::npos; });
  ASSERT_NE(request, seen.end());
  // te: trailers goes on over HTTP/2; the target is the host's own authority and path.
  EXPECT_NE(request->find(R"("te","trailers")"), std::string::npos) << *request;
  EXPECT_NE(request->find(R"("x-kept","yes")"), std::string::npos) << *request;
  EXPECT_NE(request->find(R"("path":"/headers?x=1","authority":"api.test")"), std::string::npos) << *request;
}

TEST_F(ProxyH2Test, AnUpstreamWithoutH2Gives502AndThenAGoaway) {
  // The HTTPS stub offers http/1.1 alone.
  Stub stub = start_stub();
  start(stub.port);
  auto agent = client(R"([{"path":"/v1/x"}])", "--wait-goaway");
  const auto lines = all_lines(*agent);
  EXPECT_NE(response(lines, 0).find(R"("status":502)"), std::string::npos) << response(lines, 0);
  // The proxy's own 502 has no fields and an empty body.
  EXPECT_NE(response(lines, 0).find(R"("headers":{},"trailers":{},"length":0)"), std::string::npos)
      << response(lines, 0);
  EXPECT_EQ(count_prefix(lines, "goaway"), 1) << ::testing::PrintToString(lines);
  // The failed request never had a head: its meter saw nothing.
  ASSERT_TRUE(meter(0));
  EXPECT_EQ(meter(0)->calls(), std::vector<std::string>{});
}

TEST_F(ProxyH2Test, AfterAnIdleCloseOfTheHostARequestGoesOnANewConnection) {
  Stub stub = start_stub("good", {"--idle-ms", "200"}, testing::kStubH2);
  start(stub.port);
  auto agent = client(R"([{"path":"/status?code=204"},{"path":"/status?code=200","after":0,"go":true}])");
  // The second request starts once the host has closed the idle connection.
  auto seen = lines_until(stub, "idle close");
  ASSERT_FALSE(seen.empty());
  ASSERT_EQ(seen.back(), "idle close");
  agent->send("go\n");
  const auto lines = all_lines(*agent);
  EXPECT_NE(response(lines, 0).find(R"("status":204)"), std::string::npos) << response(lines, 0);
  EXPECT_NE(response(lines, 1).find(R"("status":200)"), std::string::npos) << response(lines, 1);
  auto rest = lines_until_quiet(stub);
  seen.insert(seen.end(), rest.begin(), rest.end());
  EXPECT_EQ(count_prefix(seen, "connection"), 2);
  EXPECT_EQ(count_prefix(seen, "request"), 2);
}

TEST_F(ProxyH2Test, ARefusedStreamIsSentOnceMoreOnlyOnAReusedConnection) {
  Stub stub = start_h2_stub();
  start(stub.port);
  const std::string body = pattern(1000);
  testing::write_text(dir_ / "small.bin", body);
  const std::string post = R"({"method":"POST","path":"/refuse/a","body":")" + (dir_ / "small.bin").string() + R"("})";
  // On a connection that was just opened, a refusal is final.
  auto fresh = client(R"([{"path":"/refuse/c"}])");
  const auto first = all_lines(*fresh);
  EXPECT_NE(response(first, 0).find(R"("status":502)"), std::string::npos) << response(first, 0);
  // The first request opens the connection; the second, refused on it, goes once more,
  // with its body.
  auto agent = client(R"([{"path":"/status?code=204"},)" + post.substr(0, post.size() - 1) + R"(,"after":0}])");
  const auto lines = all_lines(*agent);
  EXPECT_NE(response(lines, 0).find(R"("status":204)"), std::string::npos) << response(lines, 0);
  EXPECT_NE(response(lines, 1).find(R"("status":200,"headers":{"date")"), std::string::npos) << response(lines, 1);
  EXPECT_NE(response(lines, 1).find(R"("length":11)"), std::string::npos) << response(lines, 1);
  const auto seen = lines_until_quiet(stub);
  EXPECT_EQ(count_prefix(seen, "request"), 4);
  EXPECT_EQ(count_prefix(seen, "connection"), 2);
}

TEST_F(ProxyH2Test, MeterSeesHeadFramesAndOneEndOrFailure) {
  Stub stub = start_h2_stub();
  start(stub.port);
  auto agent = client(R"([{"path":"/v1/bytes?n=100000&chunk=1000"},{"path":"/bytes?n=10","after":0},)"
                      R"({"path":"/v1/break","after":1},{"path":"/v1/empty","after":2}])");
  const auto lines = all_lines(*agent);
  EXPECT_NE(response(lines, 0).find(R"("length":100000)"), std::string::npos);
  // The broken body reaches the agent as a reset stream, never as an end.
  EXPECT_NE(response(lines, 2).find(R"("error")"), std::string::npos) << response(lines, 2);
  // An answer whose head ends its stream is ended there too.
  EXPECT_NE(response(lines, 3).find(R"("status":204,"headers":{"date")"), std::string::npos) << response(lines, 3);
  EXPECT_NE(response(lines, 3).find(R"("length":0})"), std::string::npos) << response(lines, 3);
  ASSERT_TRUE(meter(2));
  EXPECT_FALSE(meter(3));
  EXPECT_EQ(meter(0)->calls(), (std::vector<std::string>{"head 200", "data", "end"}));
  EXPECT_TRUE(meter(0)->body_bytes() == pattern(100000));
  EXPECT_EQ(meter(1)->calls(), (std::vector<std::string>{"head 200", "failed"}));
  EXPECT_EQ(meter(2)->calls(), (std::vector<std::string>{"head 204", "end"}));
}

TEST_F(ProxyH2Test, AHostThatAnswersBeforeTheBodyAndStopsItStopsTheAgentsUpload) {
  Stub stub = start_h2_stub();
  start(stub.port);
  testing::write_text(dir_ / "upload.bin", pattern(8 << 20));
  // The session ends only once every stream has closed: the upload must be stopped.
  auto agent = client(R"([{"method":"POST","path":"/v1/early","body":")" + (dir_ / "upload.bin").string() + R"("}])",
                      "--wait-close");
  const auto lines = all_lines(*agent);
  EXPECT_NE(response(lines, 0).find(R"("status":200)"), std::string::npos) << response(lines, 0);
  EXPECT_NE(response(lines, 0).find(R"("length":5)"), std::string::npos) << response(lines, 0);
  EXPECT_EQ(lines.back(), "closed") << ::testing::PrintToString(lines);
}

TEST_F(ProxyH2Test, LockStepEventsFlowOneByOne) {
  Stub stub = start_h2_stub();
  start(stub.port);
  auto agent = client(R"([{"path":"/v1/sse?n=5","out":"-"}])");
  std::string events;
  for (int i = 0; i < 5; ++i) {
    const auto line = agent->line(60);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "chunk 0 \"data: " + std::to_string(i) + "\\n\\n\"");
    stub.child->send("ack\n");
  }
  const auto lines = all_lines(*agent);
  EXPECT_NE(response(lines, 0).find(R"("status":200)"), std::string::npos);
}

TEST_F(ProxyH2Test, AClientThatStopsReadingStallsTheHost) {
  Stub stub = start_h2_stub();
  start(stub.port);
  const auto rss_before = testing::resident_bytes();
  auto agent = client(R"([{"path":"/ahead","pause":true}])");
  std::optional<std::string> stalled;
  while (auto l = stub.child->line(60)) {
    if (l->starts_with("stalled ")) {
      stalled = l;
      break;
    }
  }
  ASSERT_TRUE(stalled);
  EXPECT_LT(std::stoull(stalled->substr(8)), 48ull << 20) << "the proxy held the body instead of passing back pressure on";
  EXPECT_LT(testing::resident_bytes(), rss_before + (64ull << 20));
}

// The summary line of the stress client: `streams` streams, 50 open at a time, of the
// kinds given (all when empty), through the proxy to an HTTP/2 stub started with `extra`.
std::optional<std::string> stress(ProxyH2Test& test, const std::vector<std::string>& extra, const std::string& streams,
                                  const std::string& kinds = "") {
  std::vector<std::string> stub_args = extra;
  stub_args.push_back("--quiet");
  Stub stub = test.start_stub("good", stub_args, testing::kStubH2);
  test.start(stub.port);
  ::setenv("NODE_EXTRA_CA_CERTS", (test.dir_ / "local-ca.pem").c_str(), 1);
  std::vector<std::string> argv{"node", kStressH2, std::to_string(test.handle_.port), "api.test", "443", streams, "50"};
  if (!kinds.empty()) argv.push_back(kinds);
  Child agent(argv);
  // Bounded, so that a stall ends the test; more streams may take longer.
  return agent.line(120 + std::stoi(streams) / 50);
}

TEST_F(ProxyH2Test, ThousandsOfConcurrentStreamsAllEndWell) {
  // A mix of short and long answers, uploads, answers without a body and trailers, some
  // read slowly: every one must come back whole, none reset. CI runs a few thousand;
  // TARVIK_H2_STRESS_STREAMS asks for more.
  const char* size = std::getenv("TARVIK_H2_STRESS_STREAMS");
  const std::string streams = size != nullptr && *size != '\0' ? size : "3000";
  const auto summary = stress(*this, {}, streams);
  ASSERT_TRUE(summary);
  EXPECT_EQ(*summary, R"({"ok":)" + streams + R"(,"failed":0,"failures":{}})");
}

TEST_F(ProxyH2Test, AHostThatAllowsFewerStreamsThanTheAgentOpens) {
  // The host allows 20 streams at a time, the agent opens 50 at once on a new
  // connection: the streams beyond the limit wait for free ones instead of being refused.
  const auto answers = stress(*this, {"--max-streams", "20"}, "1000", "0,1,2,4,5");
  ASSERT_TRUE(answers);
  EXPECT_EQ(*answers, R"({"ok":1000,"failed":0,"failures":{}})");
}

TEST_F(ProxyH2Test, UploadsWaitingForTheHostsNextStreamStallNoOtherStream) {
  // Uploads that wait for one of the host's 20 streams hold their first bytes; the
  // uploads being sent still get theirs, so every stream comes to an end. Only a refusal
  // of the host (a 502) may stop one.
  const auto uploads = stress(*this, {"--max-streams", "20"}, "1000", "3,6,7");
  ASSERT_TRUE(uploads) << "the streams stalled";
  const auto summary = base::Json::parse(*uploads, nullptr, false);
  ASSERT_TRUE(summary.is_object()) << *uploads;
  for (const auto& [what, count] : summary["failures"].items()) EXPECT_EQ(what, "status 502") << *uploads;
}

TEST_F(ProxyH2Test, CurlOfferingH2AndHttp11IsServedHttp11) {
  // The HTTPS stub speaks HTTP/1.1 only: the request reaches it that way.
  Stub stub = start_stub();
  start(stub.port);
  int code = -1;
  const auto out = curl({"--http2", "-w", "\\n%{http_version} %{http_code}\\n", "https://api.test/status?code=201"}, &code);
  EXPECT_EQ(code, 0);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), "1.1 201");
}

}  // namespace
}  // namespace proxy
