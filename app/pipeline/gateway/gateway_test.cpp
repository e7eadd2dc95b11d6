#include "app/pipeline/gateway/gateway.h"

#include <gtest/gtest.h>

#include "core/codec/codec.h"
#include "core/logging/logging.h"
#include "tools/devplane/devplane.h"

namespace gateway {
namespace {

GatewayConfig test_config() {
  GatewayConfig c;
  c.prod_host = "prodproj.functions.example";
  c.staging_host = "stageproj.functions.example";
  c.gateway = base::Json::parse(R"({"base":{"prod":"https://api.example/","staging":"https://api.staging.example"},
                                   "routes":{"events":"/v1/events","deviceSync":"/v1/device/sync"}})");
  return c;
}

TEST(Resolve, GatewayOnlyForTheKnownHosts) {
  struct Case {
    const char* url;
    GatewayRoute route;
    const char* direct;
    std::optional<std::string> gateway;
  };
  const Case cases[] = {
      {"https://prodproj.functions.example/functions/v1/", GatewayRoute::events,
       "https://prodproj.functions.example/functions/v1/ingest-events", "https://api.example/v1/events"},
      {"https://PRODPROJ.Functions.Example/f", GatewayRoute::events, "https://PRODPROJ.Functions.Example/f/ingest-events",
       "https://api.example/v1/events"},
      {"https://stageproj.functions.example", GatewayRoute::device_sync,
       "https://stageproj.functions.example/desktop-sync", "https://api.staging.example/v1/device/sync"},
      {"http://prodproj.functions.example/f", GatewayRoute::events, "http://prodproj.functions.example/f/ingest-events",
       std::nullopt},
      {"https://prodproj.functions.example:443/f", GatewayRoute::events,
       "https://prodproj.functions.example:443/f/ingest-events", std::nullopt},
      {"https://user@prodproj.functions.example/f", GatewayRoute::events,
       "https://user@prodproj.functions.example/f/ingest-events", std::nullopt},
      {"https://other.example/f///", GatewayRoute::events, "https://other.example/f/ingest-events", std::nullopt},
      {"http://127.0.0.1:8080", GatewayRoute::device_sync, "http://127.0.0.1:8080/desktop-sync", std::nullopt},
  };
  const GatewayConfig config = test_config();
  for (const Case& c : cases) {
    GatewayEndpoint ep = resolve_endpoint(c.url, c.route, config);
    EXPECT_EQ(ep.direct_url, c.direct) << c.url;
    EXPECT_EQ(ep.gateway_url, c.gateway) << c.url;
    EXPECT_FALSE(bypass_active(ep));
  }
  GatewayConfig broken = config;
  broken.gateway = nullptr;
  EXPECT_FALSE(resolve_endpoint("https://prodproj.functions.example/f", GatewayRoute::events, broken).gateway_url);
  broken = config;
  broken.gateway["routes"].erase("events");
  EXPECT_FALSE(resolve_endpoint("https://prodproj.functions.example/f", GatewayRoute::events, broken).gateway_url);
}

TEST(Resolve, TheBuiltInConfigurationCarriesTheContractsGateway) {
  const GatewayConfig& c = builtin_config();
  EXPECT_EQ(c.gateway["routes"]["events"], "/v1/events");
  GatewayEndpoint ep = resolve_endpoint("https://" + c.prod_host + "/functions/v1", GatewayRoute::events);
  ASSERT_TRUE(ep.gateway_url);
  EXPECT_TRUE(ep.gateway_url->ends_with("/v1/events"));
}

class GatewayHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plane_.start());
    sink_ = std::make_shared<logging::CapturingSink>();
    logging::install(sink_);
    ep_.direct_url = plane_.base_url() + "/ingest-events";
    ep_.gateway_url = plane_.base_url() + "/v1/events";
    ep_.clock = &clock_;
  }
  void TearDown() override {
    logging::uninstall();
    plane_.stop();
  }
  std::size_t count(const std::string& path) const { return plane_.requests_for(path).size(); }
  static std::string batch() { return *codec::gzip(R"({"batch_id":"b","events":[]})"); }

  devplane::DevPlane plane_{{}};
  base::FakeClock clock_;
  GatewayEndpoint ep_;
  std::shared_ptr<logging::CapturingSink> sink_;
};

TEST_F(GatewayHttp, NotFoundFromTheGatewayFallsBackAndBypassesForAnHour) {
  plane_.push_answer("POST /v1/events", devplane::json_answer(404, {{"error", "no route"}}));
  auto a = send_events(ep_, http::default_client(), "tok", batch());
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(count("/v1/events"), 1u);
  EXPECT_EQ(count("/ingest-events"), 1u);
  EXPECT_TRUE(sink_->contains("gateway route answered 404 - falling back to the direct function URL"));
  EXPECT_TRUE(bypass_active(ep_));

  GatewayEndpoint copy = ep_;  // copies share the bypass
  clock_.advance_ms(kBypassMs - 1);
  plane_.push_answer("POST /ingest-events", devplane::json_answer(404, {}));
  a = send_events(copy, http::default_client(), "tok", batch());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 404);  // a 404 of the direct URL is simply returned
  EXPECT_EQ(count("/v1/events"), 1u);
  EXPECT_EQ(count("/ingest-events"), 2u);

  clock_.advance_ms(1);
  EXPECT_FALSE(bypass_active(ep_));
  a = send_events(ep_, http::default_client(), "tok", batch());
  EXPECT_EQ(count("/v1/events"), 2u);
  EXPECT_EQ(count("/ingest-events"), 2u);
}

TEST_F(GatewayHttp, OtherGatewayFailuresAreReturnedUnchanged) {
  for (int status : {401, 500}) {
    plane_.push_answer("POST /v1/events", devplane::json_answer(status, {}));
    auto a = send_events(ep_, http::default_client(), "tok", batch());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, status);
  }
  EXPECT_EQ(count("/ingest-events"), 0u);
  EXPECT_FALSE(bypass_active(ep_));
}

TEST_F(GatewayHttp, EventsRequestCarriesTokenTypeAndEncoding) {
  ep_.gateway_url.reset();
  auto a = send_events(ep_, http::default_client(), "tok-1", batch());
  ASSERT_TRUE(a);
  auto reqs = plane_.requests_for("/ingest-events");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[0].header("content-encoding"), "gzip");
  EXPECT_EQ(reqs[0].json()["batch_id"], "b");
}

TEST_F(GatewayHttp, RedirectsAreNotFollowed) {
  devplane::Answer moved;
  moved.status = 307;
  moved.headers["Location"] = plane_.base_url() + "/elsewhere";
  plane_.push_answer("POST /v1/events", moved);
  auto a = send_events(ep_, http::default_client(), "tok", batch());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 307);
  EXPECT_EQ(count("/elsewhere"), 0u);
}

TEST_F(GatewayHttp, BadTokensAndUrlsFailBeforeSending) {
  for (std::string token : {std::string("a\nb"), std::string("a\rb"), std::string("a\x7f"), std::string("a\0b", 3)}) {
    auto a = send_events(ep_, http::default_client(), token, batch());
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().message, "the access token holds a control character");
  }
  EXPECT_TRUE(send_events(ep_, http::default_client(), "tab\tok", batch()));
  EXPECT_EQ(plane_.requests().size(), 1u);

  auto bad = request_for_url_text(http::default_client(), "POST", "not a url");
  EXPECT_EQ(bad.error(), "the request URL is not valid");
  EXPECT_FALSE(bad.send());
  EXPECT_FALSE(request_for_url(http::default_client(), "://x").send());
}

TEST_F(GatewayHttp, DeviceSyncReadsTheAnswerAsJson) {
  GatewayEndpoint ep;
  ep.direct_url = plane_.base_url() + "/desktop-sync";
  plane_.push_answer("POST /desktop-sync", devplane::json_answer(200, {{"ok", true}}));
  devplane::Answer text;
  text.status = 502;
  text.body = "bad gateway";
  plane_.push_answer("POST /desktop-sync", text);
  auto a = send_device_sync(ep, http::default_client(), "tok", base::Json{{"device", 1}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->body, base::Json({{"ok", true}}));
  auto reqs = plane_.requests_for("/desktop-sync");
  EXPECT_EQ(reqs[0].body, "{\"device\":1}");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  a = send_device_sync(ep, http::default_client(), "tok", base::Json::object());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 502);
  EXPECT_TRUE(a->body.is_null());
}

TEST_F(GatewayHttp, DeviceSyncTextGoesAsWrittenWithItsOwnTimeOut) {
  GatewayEndpoint ep;
  ep.direct_url = plane_.base_url() + "/desktop-sync";
  ep.gateway_url = plane_.base_url() + "/no-gateway/v1/device/sync";
  ep.clock = &clock_;
  // The gateway route is not there: the direct function takes the same text.
  plane_.push_answer("POST /desktop-sync", devplane::json_answer(200, {{"accepted", true}}));
  const std::string text = R"({"schema":1,"org_attested":true,"collection_level":"off"})";
  auto a = send_device_sync(ep, http::default_client(), "tok", text, 60'000);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(count("/no-gateway/v1/device/sync"), 1u);
  auto reqs = plane_.requests_for("/desktop-sync");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, text);
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer tok");
  // An answer later than the caller's time-out is no answer.
  devplane::Answer slow = devplane::json_answer(200, {{"accepted", true}});
  slow.delay_ms = 3000;
  plane_.push_answer("POST /desktop-sync", slow);
  EXPECT_FALSE(send_device_sync(ep, http::default_client(), "tok", text, 200));
  // A token with a control character is never sent.
  EXPECT_FALSE(send_device_sync(ep, http::default_client(), "t\nk", text, 60'000));
  EXPECT_EQ(plane_.requests_for("/desktop-sync").size(), 2u);
}

TEST(GatewayTransport, NoAnswerIsAnErrorWithoutFallback) {
  GatewayEndpoint ep;
  ep.gateway_url = "http://127.0.0.1:1/v1/events";
  ep.direct_url = "http://127.0.0.1:1/ingest-events";
  auto a = send_events(ep, http::default_client(), "tok", "x");
  EXPECT_FALSE(a);
  EXPECT_FALSE(bypass_active(ep));
}

}  // namespace
}  // namespace gateway
