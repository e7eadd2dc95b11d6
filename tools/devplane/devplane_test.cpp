#include "tools/devplane/devplane.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

namespace {

std::string gzip(const std::string& in) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(in.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = in.size();
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = out.size();
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST(DevPlane, RecordsDecodedBodiesAndAnswersFromTheScriptFirst) {
  devplane::DevPlane plane({});
  plane.route("POST", "/x", [](devplane::DevPlane&, const devplane::Request&) {
    return devplane::json_answer(200, {{"ok", true}});
  });
  ASSERT_TRUE(plane.start());
  devplane::Answer scripted;
  scripted.status = 503;
  scripted.body = "busy";
  plane.push_answer("POST /x", scripted);

  httplib::Client c("127.0.0.1", plane.port());
  httplib::Headers h{{"Content-Encoding", "gzip"}};
  auto r1 = c.Post("/x", h, gzip("{\"a\":1}"), "application/json");
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->status, 503);
  auto r2 = c.Post("/x", "{}", "application/json");
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->status, 200);
  EXPECT_EQ(r2->body, "{\"ok\":true}");
  auto r3 = c.Get("/nothing");
  ASSERT_TRUE(r3);
  EXPECT_EQ(r3->status, 404);

  auto reqs = plane.requests_for("/x");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, "{\"a\":1}");
  EXPECT_EQ(reqs[0].header("content-encoding"), "gzip");
  EXPECT_EQ(reqs[0].json()["a"], 1);
  plane.stop();
}

}  // namespace

namespace {

TEST(DevPlane, ActionRoutesComeBeforeThePlainRoute) {
  devplane::DevPlane plane({});
  plane.route("POST", "/e", [](devplane::DevPlane&, const devplane::Request&) { return devplane::json_answer(200, {{"r", "plain"}}); });
  plane.route("POST", "/e#refresh", [](devplane::DevPlane&, const devplane::Request&) { return devplane::json_answer(200, {{"r", "refresh"}}); });
  ASSERT_TRUE(plane.start());
  httplib::Client c("127.0.0.1", plane.port());
  EXPECT_EQ(c.Post("/e", R"({"action":"refresh"})", "application/json")->body, R"({"r":"refresh"})");
  EXPECT_EQ(c.Post("/e", R"({"action":"status"})", "application/json")->body, R"({"r":"plain"})");
  EXPECT_EQ(c.Post("/e", "not json", "text/plain")->body, R"({"r":"plain"})");
}

}  // namespace
