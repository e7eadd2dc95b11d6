#include "cli/capture_shape/summary.h"

#include <gtest/gtest.h>

#include "cli/capture_shape/capture_shape_testing.h"
#include "cli/capture_shape/heads.h"
#include "cli/capture_shape/protobuf_paths.h"

namespace capture_shape {
namespace {

using namespace capture_shape::testing;

ConnectionShape connection(std::string target, ConnectionOutcome outcome, std::vector<std::string> offered = {},
                           std::optional<std::string> agent = std::nullopt, std::optional<std::string> upstream = std::nullopt) {
  ConnectionShape c;
  c.target = std::move(target);
  c.outcome = outcome;
  c.client_alpn = std::move(offered);
  c.client_selected_alpn = std::move(agent);
  c.upstream_alpn = std::move(upstream);
  return c;
}

// The value of the table row `label`.
std::string row(const std::string& md, const std::string& label) {
  const std::string start = "| " + label + " | ";
  const auto at = md.find(start);
  if (at == std::string::npos) return "<no row>";
  const auto end = md.find(" |\n", at + start.size());
  return md.substr(at + start.size(), end - at - start.size());
}

TEST(WriteSummaryMd, EmptyRun) {
  const CaptureShape run{"linux x86_64", "2026-01-02", {}, std::nullopt};
  const std::string md = write_summary_md(run);
  EXPECT_TRUE(md.starts_with("| Item | Capture |\n|---|---|\n| Agent version | unknown |\n| System | linux x86_64 |\n"));
  const std::pair<const char*, const char*> rows[] = {
      {"Sign-in", "no sign-in header seen"}, {"CONNECT targets", "none"}, {"ALPN", "none"},
      {"Certificate lever", "not observed"}, {"Paths", "none"}, {"Content-Type", "request: none; response: none"},
      {"Request-id header", "none"}, {"Model", "no"}, {"Token counters", "no"},
  };
  for (const auto& [label, value] : rows) EXPECT_EQ(row(md, label), value) << label;
  EXPECT_EQ(md.find("Cause:"), std::string::npos);
  EXPECT_EQ(md.find("Protobuf"), std::string::npos);
  EXPECT_TRUE(md.ends_with("(only counted as `large`).\n"));
  EXPECT_NE(md.find(" |\n\nWritten as they are, so read them"), std::string::npos);
}

TEST(WriteSummaryMd, ReadsTheRowsBackFromTheRecord) {
  CaptureShape run{"linux x86_64", "2026-01-02", {}, "1.0.3|beta"};  // a bar stays as it is
  ConnectionShape c = connection("api.example.com:443", ConnectionOutcome::accepted, {"h2", "http/1.1"}, "h2", "h2");
  const HeaderList req = {{"content-type", "application/json"}, {"authorization", "Bearer t"}, {"x-api-key", "k"}, {"x-request-id", "1"}};
  ExchangeShape e = exchange_entry("POST", "/v1/messages?beta=true", req,
                                   R"({"model":"m","message":{"model":1},"metadata":{"user_id":"u"}})", false);
  e = response_entry(std::move(e), 200, {{"content-type", "application/json"}, {"request-id", "r"}},
                     R"({"message":{"model":"m"},"usage":{"input_tokens":3,"output_tokens":0.5,"inputTokenCount":4,"cache":[{"total_tokens":9}]}})",
                     false);
  c.exchanges.push_back(std::move(e));
  c.exchanges.push_back(exchange_entry("GET", "/v1/models", {}, "", false));
  c.exchanges.push_back(exchange_entry("POST", "/v1/messages", {{"content-type", "text/plain"}}, "", false));
  run.connections.push_back(std::move(c));
  run.connections.push_back(connection("Other.example:443", ConnectionOutcome::client_rejected_certificate));
  run.connections.push_back(connection("api.example.com:443", ConnectionOutcome::upstream_unreachable));
  const std::string md = write_summary_md(run);
  const std::pair<const char*, std::string> rows[] = {
      {"Agent version", "1.0.3|beta"},
      {"Sign-in", "request headers: `authorization`, `x-api-key`"},
      {"CONNECT targets", "`api.example.com:443`, `Other.example:443`"},
      {"ALPN", "`api.example.com:443`: offered h2, http/1.1; agent h2; upstream h2 (accepted)<br>"
               "`Other.example:443`: offered none; agent none; upstream none (client_rejected_certificate)<br>"
               "`api.example.com:443`: offered none; agent none; upstream none (upstream_unreachable)"},
      {"Certificate lever", "launcher CA accepted on `api.example.com:443`; launcher CA rejected on `Other.example:443` "
                            "(pinned certificate or lever ignored)"},
      {"Paths", "`POST /v1/messages`, `GET /v1/models`"},
      {"Content-Type", "request: `application/json`, `text/plain`; response: `application/json`"},
      {"Request-id header", "`request-id`, `x-request-id`"},
      {"Model", "yes (`request body: model`, `response body: message.model`)"},
      {"Token counters", "yes (`response body: usage.cache[].total_tokens`, `response body: usage.inputTokenCount`, "
                         "`response body: usage.input_tokens`)"},
  };
  for (const auto& [label, value] : rows) EXPECT_EQ(row(md, label), value) << label;
  EXPECT_TRUE(md.starts_with("Cause: The agent did not accept the launcher certificate on Other.example:443: it pins its "
                             "certificate or ignores the trust-store lever, so its traffic cannot be read.\n\n| Item |"));
}

TEST(ExplainOutcome, RanksCausesAndWritesTheirSentences) {
  using O = ConnectionOutcome;
  struct Case {
    std::vector<ConnectionShape> connections;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {{connection("a:443", O::accepted)}, std::nullopt},
      {{connection("u:443", O::upstream_unreachable), connection("r:443", O::client_rejected_certificate)},
       "The agent did not accept the launcher certificate on r:443: it pins its certificate or ignores the trust-store lever, so its traffic cannot be read."},
      {{connection("n:80", O::no_tls), connection("u:443", O::upstream_unreachable)},
       "The agent opened n:80 without TLS, so there was nothing to read."},
      {{connection("u:443", O::upstream_unreachable), connection("v:443", O::upstream_unreachable)}, "The capture proxy could not reach u:443."},
      {{connection("s:443", O::upstream_no_common_alpn, {"h2", "http/1.1"})},
       "The server s:443 accepts neither HTTP/2 (h2) nor HTTP/1.1, which the capture proxy offered it for the agent, so its traffic cannot be read."},
      {{connection("s:443", O::upstream_no_common_alpn)},
       "The server s:443 does not accept HTTP/1.1, which the capture proxy offered it for the agent, so its traffic cannot be read."},
      {{connection("s:443", O::upstream_no_common_alpn, {"h3", "h2"})},
       "The server s:443 does not accept HTTP/2 (h2), which the capture proxy offered it for the agent, so its traffic cannot be read."},
      {{connection("c:443", O::client_no_common_alpn, {"h2"})},
       "The agent offered HTTP/2 (h2) on c:443 but the server chose no protocol (that means HTTP/1.1), which the agent did not offer, "
       "and the capture proxy does not translate between protocols, so its traffic cannot be read."},
      {{connection("c:443", O::client_no_common_alpn, {"h2", "other"}, std::nullopt, "http/1.1")},
       "The agent offered HTTP/2 (h2) and another protocol on c:443 but the server chose HTTP/1.1, which the agent did not offer, "
       "and the capture proxy does not translate between protocols, so its traffic cannot be read."},
      {{connection("c:443", O::client_no_common_alpn, {"h3", "http/1.0", "h2"})},
       "The agent offered HTTP/3 (h3), HTTP/1.0 and HTTP/2 (h2) on c:443 but the server chose no protocol (that means HTTP/1.1), which the agent "
       "did not offer, and the capture proxy does not translate between protocols, so its traffic cannot be read."},
      {{connection("c:443", O::client_no_common_alpn)},
       "The agent offered no protocol on c:443 but the server chose no protocol (that means HTTP/1.1), which the agent did not offer, "
       "and the capture proxy does not translate between protocols, so its traffic cannot be read."},
  };
  for (const auto& c : cases) {
    CaptureShape run{"s", "d", c.connections, std::nullopt};
    EXPECT_EQ(explain_outcome(run), c.want);
  }
}

TEST(BodyKeyPaths, WalksAnyOfArraysAndEvents) {
  ExchangeShape e = exchange_entry("POST", "/", {}, "", false);
  e = response_entry(std::move(e), 200, {{"content-type", "text/event-stream"}},
                     "data: {\"a\":{\"model\":\"x\"}}\n\ndata: {\"a\":null}\n\ndata: {\"b\":[[{\"modelId\":\"m\"}]]}\n\n", false);
  const std::vector<const ExchangeShape*> all = {&e};
  EXPECT_EQ(body_key_paths(all, "response body", BodyChoice::response_body, is_model_key),
            (std::set<std::string>{"response body: a.model", "response body: b[][].modelId"}));
  EXPECT_TRUE(body_key_paths(all, "request body", BodyChoice::request_body, is_model_key).empty());
}

std::string framed(const std::vector<std::string>& frames) {
  std::string out;
  for (const auto& f : frames) out += f;
  return out;
}

TEST(ProtobufPathLines, CondenseMessagesPerPath) {
  const HeaderList connect = {{"content-type", "application/connect+proto"}};
  const std::string text_msg = pb_len(1, "hello");
  CaptureShape run{"s", "d", {}, std::nullopt};
  ConnectionShape c = connection("a:443", ConnectionOutcome::accepted);
  // A response of three frames whose last is cut short, and one whose last is an
  // end-of-stream frame: both are two messages and nothing unreadable.
  const std::string cut = framed({frame(0, pb_varint(2, 3)), frame(0, pb_varint(2, 12))}) + frame(0, text_msg).substr(0, 7);
  const std::string eos = framed({frame(0, pb_varint(2, 3)), frame(0, pb_varint(2, 12)), frame(2, "{}")});
  for (const std::string& response : {cut, eos}) {
    ExchangeShape e = exchange_entry("POST", "/svc.Agent/Run", connect, frame(0, text_msg), false);
    c.exchanges.push_back(response_entry(std::move(e), 200, connect, response, false));
    CaptureShape one{"s", "d", {c}, std::nullopt};
    EXPECT_EQ(protobuf_path_lines(one),
              std::vector<std::string>{"- `POST /svc.Agent/Run`: request 1 message, fields 1:len(text); response 2 messages, fields 2:varint 3..12; unreadable 0"});
    c.exchanges.clear();
  }
  // Large varints, both readings of a length-delimited field, fixed values, an unreadable body.
  const HeaderList pb = {{"content-type", "application/x-protobuf"}};
  ExchangeShape e1 = exchange_entry("POST", "/p", pb, pb_varint(2, 3) + pb_varint(2, 12) + pb_len(4, pb_varint(1, 1)) + pb_fixed32(5), false);
  ExchangeShape e2 = exchange_entry("POST", "/p", pb, pb_varint(2, 1000000) + pb_varint(3, 1000000) + pb_varint(6, 7) + pb_len(4, "t") + pb_fixed64(5), false);
  e2 = response_entry(std::move(e2), 200, pb, "\x07", false);
  c.exchanges = {std::move(e1), std::move(e2)};
  ExchangeShape json = exchange_entry("POST", "/j", {{"content-type", "application/json"}}, "{}", false);
  c.exchanges.push_back(std::move(json));
  run.connections = {c, c};  // the same path over two connections shares one line
  EXPECT_EQ(protobuf_path_lines(run),
            std::vector<std::string>{"- `POST /p`: request 4 messages, fields 2:varint 3..12+large, 3:varint large, "
                                     "4:len(message/text), 5:fixed32|fixed64, 6:varint 7; response 0 messages; unreadable 2"});
}

TEST(ProtobufPathLines, ListFieldsAndPathsUpToTheirLimits) {
  const HeaderList pb = {{"content-type", "application/x-protobuf"}};
  std::string many;
  for (int f = 1; f <= 25; ++f) many += pb_varint(static_cast<std::uint64_t>(f), 1);
  ConnectionShape c = connection("a:443", ConnectionOutcome::accepted);
  c.exchanges.push_back(exchange_entry("POST", "/many", pb, many, false));
  CaptureShape run{"s", "d", {c}, std::nullopt};
  const auto one = protobuf_path_lines(run);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0].ends_with("19:varint 1, 20:varint 1, +5 more; unreadable 0")) << one[0];

  c.exchanges.clear();
  for (int i = 0; i < 51; ++i) c.exchanges.push_back(exchange_entry("POST", "/p" + std::to_string(i), pb, "", false));
  run.connections = {c};
  const auto lines = protobuf_path_lines(run);
  ASSERT_EQ(lines.size(), 51u);
  EXPECT_EQ(lines[0], "- `POST /p0`: request 1 message; unreadable 0");
  EXPECT_EQ(lines[50], "- +1 more");
  const std::string md = write_summary_md(run);
  EXPECT_NE(md.find("\n\nProtobuf messages per path (their top level only: field number:wire type, the values of a varint of at most five "
                    "digits and what a length-delimited field reads as; every level is in `capture.json`):\n- `POST /p0`"),
            std::string::npos);
  EXPECT_NE(md.find("- +1 more\n\nWritten as they are"), std::string::npos);
}

}  // namespace
}  // namespace capture_shape
