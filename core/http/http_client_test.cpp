#include "core/http/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

namespace {

TEST(HttpClient, LoopbackUrls) {
  struct Case {
    const char* url;
    bool loopback;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/v1/events", true}, {"https://localhost/x", true}, {"http://[::1]:1/", true},
      {"http://127.1.2.3", true},                {"http://127.0.0.1.evil.com/", false},
      {"http://user@127.0.0.1/", false},         {"https://example.com/", false},
      {"ftp://127.0.0.1/", false},               {"http://128.0.0.1/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(http::is_loopback_url(c.url), c.loopback) << c.url;
}

class LoopbackServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/target");
    });
    server_.Get("/target", [](const httplib::Request&, httplib::Response& res) { res.set_content("target", "text/plain"); });
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Seen-Auth", req.get_header_value("Authorization"));
      res.set_content(req.body, "application/json");
    });
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(5000, 'x'), "text/plain"); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }
  std::string url(const char* path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(LoopbackServer, NeverFollowsRedirects) {
  http::Request req;
  req.url = url("/redirect");
  req.headers = {{"Authorization", "Bearer t"}};
  auto r = http::default_client().send(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->header("location"), "/target");
}

TEST_F(LoopbackServer, PostsBodyAndReadsHeaders) {
  http::Request req;
  req.method = "POST";
  req.url = url("/echo");
  req.body = R"({"a":1})";
  req.headers = {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}};
  auto r = http::default_client().send(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"a":1})");
  EXPECT_EQ(r->header("x-seen-auth"), "Bearer t");
}

TEST_F(LoopbackServer, BoundsTheAnswer) {
  http::Request req;
  req.url = url("/big");
  req.max_response_bytes = 4096;
  auto r = http::default_client().send(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the answer exceeds 4096 bytes");
}

TEST(HttpClient, RefusedConnectionIsAnError) {
  http::Request req;
  req.url = "http://127.0.0.1:1/";
  auto r = http::default_client().send(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.find("127.0.0.1"), std::string::npos);
}

}  // namespace

namespace {

// A redirect to http is refused when redirects are followed (only https may follow), and
// a streamed body arrives in pieces and can be ended by its receiver.
TEST_F(LoopbackServer, FollowedRedirectsOnlyToHttpsAndStreamedBodies) {
  http::Request follow;
  follow.url = url("/redirect");
  follow.max_redirects = 5;
  auto r = http::default_client().send(follow);
  EXPECT_FALSE(r);  // the target is plain http

  std::string streamed;
  http::Request stream;
  stream.url = url("/big");
  stream.on_body = [&](std::string_view piece) {
    streamed += piece;
    return true;
  };
  r = http::default_client().send(stream);
  ASSERT_TRUE(r);
  EXPECT_EQ(streamed, std::string(5000, 'x'));
  EXPECT_TRUE(r->body.empty());

  stream.on_body = [](std::string_view) { return false; };
  r = http::default_client().send(stream);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the request was ended by its receiver");

  stream.on_body = [](std::string_view) { return true; };
  stream.max_response_bytes = 100;
  r = http::default_client().send(stream);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the answer exceeds 100 bytes");
}

}  // namespace
