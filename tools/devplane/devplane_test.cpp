#include "tools/devplane/devplane.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <mutex>
#include <utility>
#include <vector>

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

namespace {

// A stall on a fake clock: held requests get no answer while it lasts, are handled in
// their order when it ends (at the time it ended), and later requests wait behind them.
TEST(DevPlaneHold, HeldRequestsAreHandledInOrderWhenTheHoldEnds) {
  base::FakeClock clock{1'700'000'000'000};
  devplane::DevPlane::Options options;
  options.clock = &clock;
  devplane::DevPlane plane(options);
  std::mutex mu;
  std::vector<std::pair<std::string, std::int64_t>> handled;  // body, at_ms
  plane.route("POST", "/h", [&](devplane::DevPlane&, const devplane::Request& r) {
    std::lock_guard lock(mu);
    handled.emplace_back(r.body, r.at_ms);
    return devplane::json_answer(200, {{"ok", true}});
  });
  ASSERT_TRUE(plane.start());
  const std::int64_t start = clock.now_ms();
  plane.hold("POST /h", start, start + 180'000);

  httplib::Client impatient("127.0.0.1", plane.port());
  impatient.set_read_timeout(0, 200'000);  // gives up after 0.2 s
  EXPECT_FALSE(impatient.Post("/h", "1", "text/plain"));
  clock.advance_ms(60'000);
  EXPECT_FALSE(impatient.Post("/h", "2", "text/plain"));
  EXPECT_TRUE(impatient.Post("/other", "x", "text/plain"));  // other routes answer
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(handled.empty());
  }

  clock.advance_ms(130'000);  // the hold ended 10 s ago
  httplib::Client patient("127.0.0.1", plane.port());
  patient.set_read_timeout(20, 0);
  auto late = patient.Post("/h", "3", "text/plain");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 200);
  std::lock_guard lock(mu);
  EXPECT_EQ(handled, (std::vector<std::pair<std::string, std::int64_t>>{
                         {"1", start + 180'000}, {"2", start + 180'000}, {"3", start + 190'000}}));
}

TEST(DevPlaneHold, ScriptedHoldsAndStop) {
  struct Case {
    const char* script;
    bool loads;
  };
  const Case cases[] = {
      {R"({"holds":{"POST /h":{"after_ms":1000,"for_ms":5000}},"POST /x":[{"status":503}]})", true},
      {R"({"holds":{"POST /h":{"for_ms":5000}}})", true},
      {R"({"holds":{"POST /h":{"after_ms":1000}}})", false},
      {R"({"holds":{"POST /h":{"for_ms":"long"}}})", false},
      {R"({"holds":[]})", false},
  };
  for (const Case& c : cases) {
    devplane::DevPlane plane({});
    EXPECT_EQ(static_cast<bool>(plane.load_script(*base::parse_strict(c.script))), c.loads) << c.script;
  }

  base::FakeClock clock{1'700'000'000'000};
  devplane::DevPlane::Options options;
  options.clock = &clock;
  devplane::DevPlane plane(options);
  plane.route("POST", "/h", [](devplane::DevPlane&, const devplane::Request&) { return devplane::json_answer(200, {}); });
  ASSERT_TRUE(plane.load_script(*base::parse_strict(R"({"holds":{"POST /h":{"after_ms":1000,"for_ms":5000}}})")));
  ASSERT_TRUE(plane.start());
  httplib::Client c("127.0.0.1", plane.port());
  c.set_read_timeout(0, 200'000);
  EXPECT_TRUE(c.Post("/h", "before", "text/plain"));  // the hold has not begun
  clock.advance_ms(1'000);
  EXPECT_FALSE(c.Post("/h", "during", "text/plain"));
  plane.stop();  // ends the held request without an answer instead of hanging
  EXPECT_EQ(plane.requests_for("/h").size(), 2u);
}

}  // namespace
