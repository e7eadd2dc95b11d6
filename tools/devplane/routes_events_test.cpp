#include <gtest/gtest.h>

#include "tools/devplane/devplane.h"

namespace {

devplane::Request post(const std::string& path, const base::Json& body, bool bearer = true) {
  devplane::Request r;
  r.method = "POST";
  r.path = path;
  if (bearer) r.headers.emplace("authorization", "Bearer t-1");
  r.raw_body = base::dump_compact(body);
  return r;
}

base::Json answer_json(const devplane::Answer& a) { return *base::parse_strict(a.body); }

TEST(EventsRoute, AcceptsNewEventsAndCountsRepeatsAsDuplicates) {
  devplane::DevPlane plane({});
  base::Json batch{{"batch_id", "b-1"},
                   {"content", base::Json::array()},
                   {"events", {{{"event_id", "e1"}, {"revision", 0}}, {{"event_id", "e2"}}, 7}},
                   {"sent_at", "2024-01-01T00:00:00.000Z"}};
  for (const char* path : {"/v1/events", "/ingest-events"}) {
    auto a = plane.handle(post(path, batch));
    ASSERT_EQ(a.status, 200) << path;
    base::Json body = answer_json(a);
    EXPECT_EQ(body["batch_id"], "b-1");
    if (std::string(path) == "/v1/events") {
      EXPECT_EQ(body["accepted"], 2);
      EXPECT_EQ(body["duplicates"], 0);
    } else {
      EXPECT_EQ(body["accepted"], 0);
      EXPECT_EQ(body["duplicates"], 2);
    }
    EXPECT_EQ(body["rejected"], base::Json::parse(R"([{"code":"schema_invalid","index":2}])"));
    EXPECT_FALSE(body.contains("level"));
  }
  plane.state()["collection_level"] = "usage";
  EXPECT_EQ(answer_json(plane.handle(post("/ingest-events", batch)))["level"], "usage");
}

TEST(EventsRoute, RefusesMissingCredentialsAndMalformedBatches) {
  devplane::DevPlane plane({});
  base::Json batch{{"batch_id", "b"}, {"events", base::Json::array()}};
  EXPECT_EQ(plane.handle(post("/ingest-events", batch, false)).status, 401);
  EXPECT_EQ(plane.handle(post("/ingest-events", base::Json{{"events", base::Json::array()}})).status, 400);
  EXPECT_EQ(plane.handle(post("/ingest-events", base::Json{{"batch_id", "b"}})).status, 400);
  EXPECT_EQ(plane.handle(post("/ingest-events", batch)).status, 200);
}

TEST(IngestDesktopRoute, AcceptsLegacyRecords) {
  devplane::DevPlane plane({});
  base::Json body{{"consent", false}, {"events", {{{"type", "deter-failed"}}}}};
  auto a = plane.handle(post("/ingest-desktop", body));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(answer_json(a)["accepted"], 1);
  EXPECT_EQ(plane.handle(post("/ingest-desktop", body, false)).status, 401);
  EXPECT_EQ(plane.handle(post("/ingest-desktop", base::Json{{"events", base::Json::array()}})).status, 400);
}

}  // namespace
