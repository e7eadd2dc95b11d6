#include "app/pipeline/ingest/ingest.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "core/logging/logging.h"
#include "tools/devplane/devplane.h"

namespace ingest {
namespace {

using Type = IngestEventType;

IngestRecord rec(Type type, bool rdl_sent = false, std::uint64_t at = 1'714'557'600) {
  IngestRecord r;
  r.type = type;
  r.occurred_at = at;
  r.rdl_sent = rdl_sent;
  return r;
}

std::vector<std::string> words(const base::Json& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e["type"].get<std::string>());
  return out;
}

TEST(Buffer, KeepsTheNewestThousandAndReportsTheOverflowOnce) {
  IngestBuffer b;
  for (int i = 0; i < 1001; ++i) b.push(rec(Type::heartbeat, false, static_cast<std::uint64_t>(i)));
  auto taken = b.take(5000);
  ASSERT_EQ(taken.size(), 1001u);
  EXPECT_EQ(taken.front().occurred_at, 1u);
  EXPECT_EQ(taken[999].occurred_at, 1000u);
  EXPECT_EQ(taken.back().type, Type::queue_overflow);
  EXPECT_EQ(taken.back().occurred_at, 5000u);
  EXPECT_FALSE(taken.back().metadata);
  EXPECT_TRUE(b.take(6000).empty());

  b.push_records({rec(Type::discovery), rec(Type::enrollment)});
  EXPECT_EQ(b.size(), 2u);
  b.clear();
  EXPECT_TRUE(b.empty());
}

TEST(Records, JsonFormAndBody) {
  IngestRecord r = rec(Type::deter_failed);
  r.bundle_id = "com.example.app";
  r.metadata = base::Json{{"k", 1}};
  EXPECT_EQ(base::dump_compact(record_json(r)),
            R"({"bundle_id":"com.example.app","metadata":{"k":1},"occurred_at":"2024-05-01T10:00:00.000Z","type":"deter-failed"})");
  EXPECT_EQ(base::dump_compact(build_body({rec(Type::heartbeat)}, false, false)),
            R"({"consent":false,"events":[{"occurred_at":"2024-05-01T10:00:00.000Z","type":"heartbeat"}]})");
  EXPECT_EQ(build_body({}, true, true)["rdl_sent"], true);
  EXPECT_EQ(type_word(Type::clipboard_risk), "clipboard-risk");
}

TEST(Records, FiltersAndSplits) {
  std::vector<IngestRecord> all{rec(Type::discovery), rec(Type::usage_session), rec(Type::clipboard_risk),
                                rec(Type::deter_failed)};
  EXPECT_EQ(retain_sendable_records(all, false).size(), 1u);
  EXPECT_EQ(retain_sendable_records(all, true).size(), 4u);
  auto rank1 = filter_by_level(all, 1);
  ASSERT_EQ(rank1.size(), 2u);
  EXPECT_EQ(rank1[0].type, Type::discovery);
  EXPECT_EQ(filter_by_level(all, 0).size(), 1u);
  EXPECT_EQ(filter_by_level(all, 3).size(), 4u);
  auto groups = split_by_rdl_sent({rec(Type::heartbeat, true), rec(Type::discovery), rec(Type::enrollment)});
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].size(), 2u);
  EXPECT_TRUE(groups[1][0].rdl_sent);
  EXPECT_EQ(split_by_rdl_sent({rec(Type::heartbeat, true)}).size(), 1u);
  EXPECT_EQ(collection_level_from_body(R"({"collection_level":"apps"})"), 1);
  EXPECT_EQ(collection_level_from_body(R"({"collection_level":"content"})"), 4);
  EXPECT_EQ(collection_level_from_body(R"({"collection_level":"weird"})"), 0);
  EXPECT_FALSE(collection_level_from_body(R"({"collection_level":3})"));
  EXPECT_FALSE(collection_level_from_body("not json"));
}

class IngestSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ingest-test-XXXXXX";
    home_ = mkdtemp(tmpl);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    ASSERT_TRUE(plane_.start());
    sink_ = std::make_shared<logging::CapturingSink>();
    logging::install(sink_);
  }
  void TearDown() override {
    logging::uninstall();
    plane_.stop();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  IngestEnv env() {
    IngestEnv e;
    e.clock = &clock_;
    e.records = &buffer_;
    e.access_token = [this] { return token_; };
    e.policy_levels = [this] { return levels_; };
    e.consent = [this] { return consent_; };
    return e;
  }
  IngestSender sender() { return IngestSender(plane_.base_url() + "///", env()); }
  std::vector<devplane::Request> posts() const { return plane_.requests_for("/ingest-desktop"); }

  std::filesystem::path home_;
  devplane::DevPlane plane_{{}};
  std::shared_ptr<logging::CapturingSink> sink_;
  base::FakeClock clock_;
  IngestBuffer buffer_;
  std::optional<std::string> token_ = std::string("tok");
  std::array<std::uint8_t, 5> levels_{0, 0, 0, 0, 4};
  std::optional<bool> consent_ = true;
};

TEST_F(IngestSenderTest, NoTokenOrNothingBufferedSendsNothing) {
  sender().run_tick();
  buffer_.push(rec(Type::deter_failed));
  token_.reset();
  sender().run_tick();
  EXPECT_TRUE(posts().empty());
  EXPECT_EQ(buffer_.size(), 1u);
}

TEST_F(IngestSenderTest, ModeOffSendsOnlyEvidenceWithoutConsent) {
  levels_ = {0, 0, 0, 3, 4};
  buffer_.push_records({rec(Type::discovery), rec(Type::deter_failed)});
  sender().run_tick();
  ASSERT_EQ(posts().size(), 1u);
  base::Json body = posts()[0].json();
  EXPECT_EQ(body["consent"], false);
  EXPECT_EQ(words(body["events"]), std::vector<std::string>{"deter-failed"});
  EXPECT_EQ(posts()[0].header("authorization"), "Bearer tok");
  EXPECT_TRUE(buffer_.empty());
}

TEST_F(IngestSenderTest, ConsentIsTheSessionsNotAssumed) {
  for (std::optional<bool> consent : {std::optional<bool>(false), std::optional<bool>()}) {
    consent_ = consent;
    buffer_.push_records({rec(Type::usage_session), rec(Type::deter_attempted)});
    sender().run_tick();
    base::Json body = posts().back().json();
    EXPECT_EQ(body["consent"], false);
    EXPECT_EQ(words(body["events"]), std::vector<std::string>{"deter-attempted"});
  }
  consent_ = true;
  buffer_.push(rec(Type::usage_session));
  sender().run_tick();
  EXPECT_EQ(posts().back().json()["consent"], true);
  EXPECT_EQ(words(posts().back().json()["events"]), std::vector<std::string>{"usage-session"});
}

TEST_F(IngestSenderTest, TheLevelRankFiltersUsageRecords) {
  levels_ = {0, 0, 0, 0, 1};
  buffer_.push_records({rec(Type::usage_session), rec(Type::discovery)});
  sender().run_tick();
  EXPECT_EQ(words(posts().back().json()["events"]), std::vector<std::string>{"discovery"});
  EXPECT_TRUE(sink_->contains("ingest: dropped 1 event(s) above the collection level apps"));
  levels_ = {0, 0, 0, 0, 3};
  buffer_.push_records({rec(Type::usage_session), rec(Type::discovery)});
  sender().run_tick();
  EXPECT_EQ(words(posts().back().json()["events"]), (std::vector<std::string>{"usage-session", "discovery"}));
}

TEST_F(IngestSenderTest, FlaggedRecordsGoInARequestOfTheirOwn) {
  buffer_.push_records({rec(Type::deter_failed, true), rec(Type::discovery), rec(Type::enrollment)});
  sender().run_tick();
  auto p = posts();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_FALSE(p[0].json().contains("rdl_sent"));
  EXPECT_EQ(words(p[0].json()["events"]), (std::vector<std::string>{"discovery", "enrollment"}));
  EXPECT_EQ(p[1].json()["rdl_sent"], true);
  EXPECT_EQ(words(p[1].json()["events"]), std::vector<std::string>{"deter-failed"});
}

TEST_F(IngestSenderTest, ForbiddenWithALevelResendsWhatFits) {
  plane_.push_answer("POST /ingest-desktop", devplane::json_answer(403, {{"collection_level", "apps"}}));
  buffer_.push_records({rec(Type::discovery), rec(Type::usage_session)});
  sender().run_tick();
  auto p = posts();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(words(p[1].json()["events"]), std::vector<std::string>{"discovery"});
  EXPECT_TRUE(sink_->contains("ingest: 1 event(s) above the collection level apps left out, resending 1"));

  plane_.push_answer("POST /ingest-desktop", devplane::json_answer(403, {{"error", "no"}}));
  buffer_.push_records({rec(Type::discovery), rec(Type::usage_session)});
  sender().run_tick();
  EXPECT_EQ(posts().size(), 3u);
  EXPECT_TRUE(sink_->contains("ingest: dropped 2 event(s), status 403"));
  EXPECT_TRUE(buffer_.empty());
}

TEST_F(IngestSenderTest, RetriableAnswersPutTheGroupBack) {
  for (int status : {503, 401}) {
    plane_.push_answer("POST /ingest-desktop", devplane::json_answer(status, {}));
    buffer_.push_records({rec(Type::deter_failed), rec(Type::discovery)});
    sender().run_tick();
    EXPECT_EQ(buffer_.size(), 2u) << status;
    sender().run_tick();  // the next tick sends them again, accepted
    EXPECT_TRUE(buffer_.empty());
    EXPECT_EQ(words(posts().back().json()["events"]), (std::vector<std::string>{"deter-failed", "discovery"}));
  }
  plane_.push_answer("POST /ingest-desktop", devplane::json_answer(400, {}));
  buffer_.push(rec(Type::deter_failed));
  sender().run_tick();
  EXPECT_TRUE(buffer_.empty());
  EXPECT_TRUE(sink_->contains("ingest: dropped 1 event(s), status 400"));
}

TEST_F(IngestSenderTest, NoAnswerRequeues) {
  IngestEnv e = env();
  IngestSender s("http://127.0.0.1:1", e);
  EXPECT_EQ(s.url(), "http://127.0.0.1:1/ingest-desktop");
  buffer_.push(rec(Type::deter_failed));
  s.run_tick();
  EXPECT_EQ(buffer_.size(), 1u);
  EXPECT_TRUE(sink_->contains("; re-queuing"));
}

TEST_F(IngestSenderTest, MetadataIsScrubbedBeforeItIsSent) {
  IngestRecord r = rec(Type::deter_failed);
  r.metadata = base::Json{{"path", "/home/alice/secret-project/notes.txt"},
                          {"note", "key sk-live-4f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a"}};
  buffer_.push(r);
  sender().run_tick();
  ASSERT_EQ(posts().size(), 1u);
  const std::string sent = posts()[0].body;
  EXPECT_EQ(sent.find("alice"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("4f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a"), std::string::npos) << sent;
  EXPECT_NE(sent.find("\"metadata\""), std::string::npos);
}

}  // namespace
}  // namespace ingest
