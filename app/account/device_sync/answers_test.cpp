#include "app/account/device_sync/answers.h"

#include <gtest/gtest.h>

namespace device_sync {
namespace {

using base::Json;

TEST(SyncAnswers, ParseTable) {
  struct Case {
    int status;
    const char* body;  // JSON, or anything else for a body that is not JSON
    SyncAnswer want;
  } cases[] = {
      {200, R"({"accepted":true,"level":"content"})", answer::Accepted{4}},
      {204, R"({"accepted":true})", answer::Accepted{std::nullopt}},
      {200, R"({"level":"weird"})", answer::Accepted{0}},
      {200, R"({"level":3})", answer::Accepted{std::nullopt}},
      {200, "<html>", answer::Accepted{std::nullopt}},
      {401, "{}", answer::Unauthorized{}},
      {403, R"({"error":"above_collection_level","sections":["usage_buckets",1,"apps"],"level":"accounts"})",
       answer::LevelRefused{{"usage_buckets", "apps"}, 2, false, true}},
      {403, R"({"error":"consent_required","level":"usage"})", answer::LevelRefused{{}, 3, true, true}},
      {403, R"({"error":"consent_required"})", answer::LevelRefused{{}, 0, true, false}},
      {403, "<html>forbidden</html>", answer::LevelRefused{{}, 0, false, false}},
      {413, R"({"error":"body_too_large"})", answer::Rejected{"body_too_large"}},
      {413, R"({"error":"section_too_large","section":"apps"})", answer::TooLarge{"apps"}},
      {413, "", answer::TooLarge{std::nullopt}},
      {422, R"({"details":"bucket_too_old: 2020"})", answer::BucketsRejected{"bucket_too_old"}},
      {422, R"({"details":"bucket_too_old:"})", answer::BucketsRejected{"bucket_too_old"}},
      {422, R"({"details":"bucket_in_future: x"})", answer::BucketsRejected{"bucket_in_future"}},
      {422, R"({"details":"row 3 lies in the future"})", answer::BucketsRejected{"bucket_in_future"}},
      {422, R"({"details":"usage_buckets[4].model"})", answer::BucketsRejected{"bucket_invalid"}},
      {422, R"({"details":"usage_buckets"})", answer::Rejected{"invalid_body"}},
      {422, R"({"details":7})", answer::Rejected{"invalid_body"}},
      {404, "{}", answer::Rejected{"http_404"}},
      {302, "{}", answer::Rejected{"http_302"}},
      {500, "{}", answer::ServerError{}},
      {503, "{}", answer::ServerError{}},
      {599, "{}", answer::ServerError{}},
      {600, "{}", answer::Rejected{"http_600"}},
  };
  for (const auto& c : cases) {
    auto parsed = base::parse_strict(c.body);
    const Json body = parsed ? *parsed : Json(nullptr);
    EXPECT_EQ(parse_response(static_cast<std::uint16_t>(c.status), body), c.want) << c.status << " " << c.body;
  }
}

TEST(SyncAnswers, ErrorDetails) {
  EXPECT_EQ(error_details(Json{{"error", "e"}, {"details", "d"}}), "e: d");
  EXPECT_EQ(error_details(Json{{"error", "e"}, {"details", 3}}), "e");
  EXPECT_EQ(error_details(Json{{"details", "d"}}), "d");
  EXPECT_EQ(error_details(Json(nullptr)), "no details");
  EXPECT_EQ(error_details(Json::array()), "no details");
  // 300 characters with line breaks: the breaks go, 200 characters stay.
  std::string long_text;
  for (int i = 0; i < 100; ++i) long_text += "ä\nb";
  const std::string got = error_details(Json{{"details", long_text}});
  EXPECT_EQ(got.find('\n'), std::string::npos);
  std::string want;
  for (int i = 0; i < 100; ++i) want += "äb";
  EXPECT_EQ(got, want);
  // C1 controls and DEL are dropped too.
  EXPECT_EQ(error_details(Json{{"error", "a\x7f\u0085z"}}), "az");
}

TEST(SyncAnswers, LevelNames) {
  EXPECT_EQ(collection_level_rank("content"), 4);
  EXPECT_EQ(collection_level_rank("activity"), 4);
  EXPECT_EQ(collection_level_rank("usage"), 3);
  EXPECT_EQ(collection_level_rank("off"), 0);
  EXPECT_EQ(collection_level_rank("Usage"), 0);
  EXPECT_EQ(level_code_name(2), "accounts");
  EXPECT_EQ(level_code_name(5), "content");
  EXPECT_EQ(level_code_name(9), "off");
}

TEST(SyncAnswers, NextLastError) {
  const std::optional<std::string> prev = "sync_unauthorized";
  EXPECT_EQ(next_last_error(prev, CycleOutcome::synced()), std::nullopt);
  EXPECT_EQ(next_last_error(prev, CycleOutcome::skipped()), std::nullopt);
  EXPECT_EQ(next_last_error(prev, CycleOutcome::unauthorized()), prev);
  EXPECT_EQ(next_last_error(prev, CycleOutcome::failed()), "unavailable");
  EXPECT_EQ(next_last_error(prev, CycleOutcome::refused("http_404")), "http_404");
}

}  // namespace
}  // namespace device_sync
