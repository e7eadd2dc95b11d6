#include "cli/capture_shape/heads.h"

#include <gtest/gtest.h>

#include "cli/capture_shape/capture_shape_testing.h"

namespace capture_shape {
namespace {

using testing::compact;

TEST(MethodShape, KnownMethodsOrOther) {
  const std::pair<const char*, const char*> cases[] = {
      {"get", "GET"}, {" post ", "POST"}, {"OPTIONS", "OPTIONS"}, {"PROPFIND", "OTHER"}, {"", "OTHER"}, {"connect", "CONNECT"},
  };
  for (const auto& [m, want] : cases) EXPECT_EQ(method_shape(m), want) << m;
}

TEST(TargetShape, ShapesPathAndQueryNames) {
  struct Case {
    std::string target;
    std::string path;
    std::vector<std::string> query;
  };
  const Case cases[] = {
      {"https://api.example.com/api/messages?beta=true", "/api/messages", {"beta"}},
      {"https://api.example.com", "/", {}},
      {"https://api.example.com?x=1", "/", {"x"}},
      {"1http://host/x", "/1http:/host/x", {}},
      {"*", "*", {}},
      {"", "/", {}},
      {"/api//models/", "/api/models", {}},
      {"?a=1", "/", {"a"}},
      {"/api/files/0123456789abcdef0123456789abcdef/content", "/api/files/{id}/content", {}},
      {"/v1/models/gemini-2.5-pro:generateContent", "/v1/models/gemini-2.5-pro:generateContent", {}},
      {"/users/alice@example.com/items/1234567#frag?x=1", "/users/{id}/items/{id}", {}},
      {"/x?a=1&a=2&b&=x&&c=", "/x", {"a", "b", "c"}},
      {"/x?token=abc&alice@example.com=1&123e4567-e89b-12d3-a456-426614174000=2", "/x", {"token", "{key}"}},
      {"  /a b  ", "/{id}", {}},
  };
  for (const auto& c : cases) {
    const TargetShape t = target_shape(c.target);
    EXPECT_EQ(t.path, c.path) << c.target;
    EXPECT_EQ(t.query, c.query) << c.target;
    EXPECT_EQ(t.query_omitted, 0u) << c.target;
  }
}

TEST(TargetShape, Lists200QueryNames) {
  auto query_of = [](int n) {
    std::string t = "/x?";
    for (int i = 0; i < n; ++i) t += "k" + std::string(1, static_cast<char>('a' + i / 26 % 26)) + std::string(1, static_cast<char>('a' + i % 26)) + "=1&";
    return t;
  };
  const TargetShape over = target_shape(query_of(201));
  EXPECT_EQ(over.query.size(), 200u);
  EXPECT_EQ(over.query_omitted, 1u);
  const TargetShape exact = target_shape(query_of(200));
  EXPECT_EQ(exact.query.size(), 200u);
  EXPECT_EQ(exact.query_omitted, 0u);
  const ExchangeShape e = exchange_entry("GET", query_of(201), {}, "", false);
  EXPECT_EQ(e.request["query_omitted"], 1);
  EXPECT_FALSE(exchange_entry("GET", query_of(200), {}, "", false).request.contains("query_omitted"));
}

TEST(HeaderNames, LowerCasesOnceAndHidesDataNames) {
  const HeaderList h = {
      {"Authorization", "Bearer secret-token"},
      {"authorization", "x"},
      {"X-API-KEY", "k"},
      {"x-Request-ID", "r"},
      {"alice@example.com", "1"},
      {"x-0123456789abcdef0123", "2"},
      {"XaBcDeFgHiJ", "3"},
  };
  EXPECT_EQ(header_names(h), (std::vector<std::string>{"authorization", "x-api-key", "x-request-id", "{name}"}));
}

TEST(ExchangeEntry, BuildsTheRequestHeadAndBodyShape) {
  const HeaderList h = {{"content-type", "application/json; charset=utf-8"}, {"content-encoding", "identity"}, {"x-api-key", "sk-secret"}};
  const ExchangeShape e = exchange_entry("post", "/v1/messages?beta=true", h, R"({"model":"m"})", false);
  EXPECT_EQ(compact(e.request),
            R"({"content_encoding":"identity","content_type":"application/json","headers":["content-encoding","content-type","x-api-key"],"method":"POST","path":"/v1/messages","query":["beta"]})");
  EXPECT_EQ(e.request_body["format"], "json");
  EXPECT_TRUE(e.response.is_null());
  EXPECT_TRUE(e.response_body.is_null());
}

TEST(ResponseEntry, SetsStatusHeadersAndBody) {
  const ExchangeShape req = exchange_entry("GET", "/", {}, "", false);
  const std::pair<std::uint16_t, std::uint64_t> statuses[] = {{99, 0}, {100, 100}, {204, 204}, {599, 599}, {600, 0}};
  for (const auto& [status, want] : statuses) EXPECT_EQ(response_entry(req, status, {}, "", false).response["status"], want) << status;
  EXPECT_EQ(compact(response_entry(req, 204, {}, "", false).response), R"({"headers":[],"status":204})");
  const ExchangeShape e = response_entry(req, 200, {{"Content-Type", "text/event-stream"}, {"request-id", "req_1"}}, "data: {}\n\n", false);
  EXPECT_EQ(compact(e.response), R"({"content_type":"text/event-stream","headers":["content-type","request-id"],"status":200})");
  EXPECT_EQ(e.response_body["format"], "sse");
}

}  // namespace
}  // namespace capture_shape
