#include "core/rdl/flush/flush.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/codec/codec.h"
#include "core/rdl/producer/test_support.h"

namespace rdl::flush {
namespace {

namespace fx = rdl::producer::fixture;
using producer::Producer;
using Kind = FlushOutcome::Kind;

constexpr std::int64_t kNow = 1'700'000'000'000;

class FakeEnv : public TokenEnvironment {
 public:
  bool refresh() override {
    ++refreshes;
    return refresh_answers.empty() ? false : take();
  }
  double random() override { return r; }
  bool take() {
    bool v = refresh_answers.front();
    refresh_answers.erase(refresh_answers.begin());
    return v;
  }
  std::vector<bool> refresh_answers;
  int refreshes = 0;
  double r = 0.0;
};

// A producer whose ids never repeat (the fixture's counting source wraps after 256 bytes).
Producer fresh() {
  Producer p = fx::fresh();
  auto state = std::make_shared<std::uint64_t>(0x9e3779b97f4a7c15ull);
  p.random = [state](std::span<std::uint8_t> out) {
    for (auto& b : out) {
      std::uint64_t z = (*state += 0x9e3779b97f4a7c15ull);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
      b = static_cast<std::uint8_t>(z ^ (z >> 31));
    }
  };
  return p;
}

Producer queue_of(std::size_t n, const std::string& type = "ai.tool_call.completed") {
  Producer p = fresh();
  for (std::size_t i = 0; i < n; ++i) {
    auto ev = fx::event(type);
    ev.attributes["morvenet.n"] = static_cast<std::int64_t>(i);
    EXPECT_TRUE(producer::enqueue(p, std::move(ev), kNow)->is_queued());
  }
  return p;
}

base::Json body_of(const FlushBatch& b) {
  auto text = codec::gunzip(b.body, 64u << 20);
  EXPECT_TRUE(text.has_value());
  return *base::parse_strict(*text);
}

base::Json accepted_body(const FlushBatch& b, std::uint64_t accepted, base::Json rejected = base::Json::array()) {
  return base::Json{{"batch_id", b.batch_id}, {"accepted", accepted}, {"duplicates", 0}, {"rejected", rejected}};
}

TEST(BuildBatch, NothingWhenEmptyOrNotDue) {
  FlushState s;
  FakeEnv env;
  Producer empty = fresh();
  EXPECT_FALSE(build_batch(s, empty, env, nullptr, kNow));
  Producer p = queue_of(3);
  s.next_attempt_ms = kNow + 5000;
  EXPECT_FALSE(build_batch(s, p, env, nullptr, kNow));
  EXPECT_EQ(s.next_attempt_ms, kNow + 5000);
  EXPECT_EQ(s.attempts, 0u);
  EXPECT_EQ(p.events.size(), 3u);
}

TEST(BuildBatch, NextAttemptFarAheadMeansTheClockWentBack) {
  FlushState s;
  FakeEnv env;
  Producer p = queue_of(2);
  s.next_attempt_ms = kNow + 30 * 60 * 1000;
  auto b = build_batch(s, p, env, nullptr, kNow);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->count, 2u);
  EXPECT_EQ(s.next_attempt_ms, kNow);
}

TEST(BuildBatch, TakesTheOldestThatPassTheFilterAndWritesTheBody) {
  FlushState s;
  FakeEnv env;
  Producer p = fresh();
  for (int i = 0; i < 2500; ++i) {
    auto ev = fx::event(i == 10 ? "ai.prompt.submitted" : "ai.tool_call.completed");
    ev.attributes["morvenet.n"] = i;
    producer::enqueue(p, std::move(ev), kNow);
  }
  auto filter = [](std::string_view t) { return t != "ai.prompt.submitted"; };
  auto b = build_batch(s, p, env, filter, kNow);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->count, 1000u);
  EXPECT_EQ(b->keys.front(), producer::queue_key(p.events[0]));
  EXPECT_EQ(b->keys[10], producer::queue_key(p.events[11]));  // the filtered one is skipped
  EXPECT_EQ(b->keys.back(), producer::queue_key(p.events[1000]));
  EXPECT_EQ(p.events.size(), 2500u);  // building takes nothing out

  base::Json body = body_of(*b);
  EXPECT_EQ(body["batch_id"], b->batch_id);
  EXPECT_EQ(body["content"], base::Json::array());
  EXPECT_EQ(body["sent_at"], "2023-11-14T22:13:20.000Z");
  ASSERT_EQ(body["events"].size(), 1000u);
  EXPECT_TRUE(base::json_equal(body["events"][0], p.events[0].json()));
  auto text = *codec::gunzip(b->body, 64u << 20);
  EXPECT_TRUE(text.starts_with("{\"batch_id\":\"")) << text.substr(0, 40);
  EXPECT_EQ(ids::parse(b->batch_id)->version(), 7);
}

// Every batch id the same text, so that body sizes repeat exactly.
void fixed_batch_ids(Producer& p) {
  p.random = [](std::span<std::uint8_t> out) {
    for (auto& b : out) b = 0x5a;
  };
}

// The compressed one-event body of a padded event.
std::size_t single_body_size(std::size_t pad) {
  Producer p = fx::fresh();
  producer::enqueue(p, fx::padded("ai.tool_call.completed", pad), kNow);
  fixed_batch_ids(p);
  FlushState s;
  FakeEnv env;
  return build_batch(s, p, env, nullptr, kNow)->body.size();
}

TEST(BuildBatch, OversizedSingleEventIsQuarantinedAtTheBoundPlusOne) {
  const std::size_t size = single_body_size(2000);
  for (std::size_t bound : {size, size - 1}) {
    Producer p = fx::fresh();
    producer::enqueue(p, fx::padded("ai.tool_call.completed", 2000), kNow);
    producer::enqueue(p, fx::event("ai.tool_call.completed"), kNow);
    fixed_batch_ids(p);
    const std::string first = producer::queue_key(p.events[0]);
    const std::string second = producer::queue_key(p.events[1]);
    FlushState s;
    FakeEnv env;
    BatchLimits limits;
    limits.max_body_bytes = bound;
    // The two-event body is larger than the bound either way: the batch halves to one.
    auto b = build_batch(s, p, env, nullptr, kNow, limits);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->count, 1u);
    if (bound == size) {
      EXPECT_EQ(b->keys[0], first);
      EXPECT_TRUE(p.quarantine.empty());
    } else {
      EXPECT_EQ(b->keys[0], second);
      ASSERT_EQ(p.quarantine.size(), 1u);
      EXPECT_EQ(p.quarantine[0].code, "payload_too_large");
      EXPECT_EQ(producer::queue_key(p.quarantine[0].event), first);
      EXPECT_EQ(p.events.size(), 1u);
    }
  }
}

TEST(BuildBatch, HalvesUntilTheBodyFits) {
  Producer p = fx::fresh();
  for (int i = 0; i < 9; ++i) producer::enqueue(p, fx::padded("ai.tool_call.completed", 0), kNow);
  fixed_batch_ids(p);
  FlushState s;
  FakeEnv env;
  BatchLimits limits;
  limits.max_body_bytes = single_body_size(0);  // one event fits, two do not
  auto b = build_batch(s, p, env, nullptr, kNow, limits);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->count, 1u);
  EXPECT_EQ(b->keys[0], producer::queue_key(p.events[0]));
  EXPECT_TRUE(p.quarantine.empty());
}

TEST(ApplyResponse, BadRequestSplitsThenDropsAtMostThreeSingles) {
  Producer p = queue_of(7);
  FlushState s;
  FakeEnv env;
  auto b = build_batch(s, p, env, nullptr, kNow);
  ASSERT_EQ(b->count, 7u);
  auto o = apply_response(s, p, *b, BatchResponse::answer(400), env, kNow);
  EXPECT_EQ(o.kind, Kind::split);
  EXPECT_EQ(s.batch_cap, 3u);
  b = build_batch(s, p, env, nullptr, kNow);
  EXPECT_EQ(b->count, 3u);

  for (int i = 0; i < 4; ++i) {
    s.batch_cap = 1;
    b = build_batch(s, p, env, nullptr, kNow);
    ASSERT_EQ(b->count, 1u);
    o = apply_response(s, p, *b, BatchResponse::answer(i == 1 ? 422 : 400), env, kNow);
    if (i < 3) {
      EXPECT_EQ(o.kind, Kind::continue_now);
      EXPECT_FALSE(s.batch_cap);
      EXPECT_EQ(p.quarantine.back().code, i == 1 ? "http_422" : "http_400");
    } else {
      EXPECT_EQ(o.kind, Kind::backoff);
    }
  }
  EXPECT_EQ(p.quarantine.size(), 3u);
  EXPECT_EQ(p.events.size(), 4u);
}

TEST(ApplyResponse, PayloadTooLargeHalvesTheSizeUntilAccepted) {
  Producer p = queue_of(1000);
  FlushState s;
  FakeEnv env;
  auto b = build_batch(s, p, env, nullptr, kNow);
  auto o = apply_response(s, p, *b, BatchResponse::answer(413), env, kNow);
  EXPECT_EQ(o.kind, Kind::split);
  EXPECT_EQ(s.batch_size, 500u);
  b = build_batch(s, p, env, nullptr, kNow);
  ASSERT_EQ(b->count, 500u);
  o = apply_response(s, p, *b, BatchResponse::answer(200, accepted_body(*b, 500)), env, kNow);
  EXPECT_EQ(o.kind, Kind::accepted);
  EXPECT_EQ(s.batch_size, 1000u);
  EXPECT_EQ(p.events.size(), 500u);

  // A single event answered 413 is given up.
  Producer one = queue_of(1);
  FlushState s1;
  s1.batch_size = 1;
  b = build_batch(s1, one, env, nullptr, kNow);
  o = apply_response(s1, one, *b, BatchResponse::answer(413), env, kNow);
  EXPECT_EQ(o.kind, Kind::continue_now);
  EXPECT_EQ(s1.batch_size, 1000u);
  EXPECT_EQ(one.quarantine.at(0).code, "payload_too_large");
}

TEST(ApplyResponse, MalformedSuccessBacksOffAndRemovesNothing) {
  Producer p = queue_of(3);
  FlushState s;
  FakeEnv env;
  auto b = build_batch(s, p, env, nullptr, kNow);
  const std::vector<base::Json> bodies = {
      base::Json{{"batch_id", "other"}, {"accepted", 3}},
      base::Json{{"batch_id", b->batch_id}},
      base::Json{{"batch_id", b->batch_id}, {"accepted", -1}},
      base::Json{{"batch_id", b->batch_id}, {"accepted", 3.0}},
      base::Json(nullptr),
  };
  for (const auto& body : bodies) {
    auto o = apply_response(s, p, *b, BatchResponse::answer(200, body), env, kNow);
    EXPECT_EQ(o.kind, Kind::backoff) << base::dump_compact(body);
    EXPECT_EQ(p.events.size(), 3u);
  }
}

TEST(ApplyAccepted, RejectedEntriesAreQuarantinedAndTheRestDelivered) {
  Producer p = queue_of(4);
  FlushState s;
  FakeEnv env;
  auto b = build_batch(s, p, env, nullptr, kNow);
  const std::string third = b->keys[2];
  base::Json rejected = base::Json::array({
      {{"index", 2}, {"code", "schema_invalid"}},
      {{"event_id", "0000-not-in-batch"}, {"code", "bad"}},
  });
  auto o = apply_response(s, p, *b, BatchResponse::answer(202, accepted_body(*b, 3, rejected)), env, kNow);
  ASSERT_EQ(o.kind, Kind::accepted);
  EXPECT_EQ(o.accepted, 3u);
  EXPECT_EQ(o.rejected_found, 1u);
  EXPECT_TRUE(p.events.empty());
  ASSERT_EQ(p.quarantine.size(), 1u);
  EXPECT_EQ(p.quarantine[0].code, "schema_invalid");
  EXPECT_EQ(producer::queue_key(p.quarantine[0].event), third);
  ASSERT_EQ(o.rejections.size(), 2u);
  EXPECT_EQ(o.rejections[0].event_type, "ai.tool_call.completed");
  EXPECT_EQ(o.rejections[0].event_id, third.substr(0, third.find('#')));
  EXPECT_EQ(o.rejections[0].index, 2u);
  EXPECT_FALSE(o.rejections[1].event_type);
  EXPECT_EQ(o.rejections[1].event_id, "0000-not-in-batch");
  EXPECT_FALSE(o.rejections[1].index);
}

TEST(ApplyAccepted, FindsByEventIdAndRevisionAndReducesTheLoggedCode) {
  Producer p = queue_of(3);
  FlushState s;
  FakeEnv env;
  auto b = build_batch(s, p, env, nullptr, kNow);
  const std::string key = b->keys[1];
  const std::string id = key.substr(0, key.find('#'));
  const std::uint64_t rev = std::stoull(key.substr(key.find('#') + 1));
  base::Json rejected = base::Json::array({
      {{"event_id", id}, {"revision", rev + 1}, {"code", "x"}},       // wrong revision: not found
      {{"event_id", id}, {"revision", rev}, {"code", "bad code!"}},  // found
  });
  auto o = apply_accepted(s, p, *b, accepted_body(*b, 2, rejected), kNow);
  ASSERT_EQ(o.rejections.size(), 2u);
  EXPECT_FALSE(o.rejections[0].event_type);
  EXPECT_EQ(o.rejections[1].event_type, "ai.tool_call.completed");
  EXPECT_EQ(o.rejections[1].code, "badcode");
  EXPECT_EQ(o.rejections[1].revision, rev);
  ASSERT_EQ(p.quarantine.size(), 1u);
  EXPECT_EQ(p.quarantine[0].code, "bad code!");
  EXPECT_EQ(o.rejected_found, 1u);
}

TEST(ApplyAccepted, StoredCodesAreBoundedAndCountTowardsTheQuarantineBytes) {
  Producer p = queue_of(2);
  FlushState s;
  FakeEnv env;
  auto b = build_batch(s, p, env, nullptr, kNow);
  const std::string long_code(500, 'c');
  base::Json rejected = base::Json::array({{{"index", 0}, {"code", long_code}}});
  auto o = apply_accepted(s, p, *b, accepted_body(*b, 1, rejected), kNow);
  ASSERT_EQ(p.quarantine.size(), 1u);
  EXPECT_EQ(p.quarantine[0].code, std::string(64, 'c'));
  EXPECT_EQ(o.rejections[0].code, std::string(64, 'c'));
  EXPECT_EQ(p.quarantined_bytes, p.quarantine[0].event.size + 64);
}

TEST(DropEvents, QuarantineKeepsItsBounds) {
  Producer p = queue_of(1005);
  std::vector<std::string> keys;
  for (const auto& e : p.events) keys.push_back(producer::queue_key(e));
  drop_events(p, keys, "x", kNow);
  EXPECT_EQ(p.quarantine.size(), 1000u);
  EXPECT_EQ(producer::queue_key(p.quarantine.front().event), keys[5]);  // oldest gave way
  EXPECT_TRUE(p.events.empty());
  EXPECT_EQ(p.queued_bytes, 0u);

  Producer big = fresh();
  for (int i = 0; i < 4; ++i) producer::enqueue(big, fx::padded("ai.tool_call.completed", 2'000'000), kNow);
  keys.clear();
  for (const auto& e : big.events) keys.push_back(producer::queue_key(e));
  drop_events(big, keys, "x", kNow);
  EXPECT_EQ(big.quarantine.size(), 2u);
  EXPECT_LE(big.quarantined_bytes, kMaxQuarantineBytes);
  EXPECT_EQ(big.dropped_total, 0u);
}

TEST(ApplyResponse, ForbiddenStripsNamedFields) {
  Producer p = fresh();
  auto ev = fx::event("ai.tool_call.completed");
  ev.model = "m-1";
  ev.attributes["url"] = "https://x.example";
  ev.attributes["morvenet.keep"] = 1;
  producer::enqueue(p, std::move(ev), kNow);
  producer::enqueue(p, fx::event("ai.tool_call.completed"), kNow);
  FlushState s;
  FakeEnv env;
  auto b = build_batch(s, p, env, nullptr, kNow);
  const std::uint64_t before = p.events[0].size;
  base::Json body{{"refused", base::Json::array({{{"index", 0}, {"fields", {"attributes.url", "model", "bogus"}}}})},
                  {"level", "usage"}};
  auto o = apply_response(s, p, *b, BatchResponse::answer(403, body), env, kNow);
  EXPECT_EQ(o.kind, Kind::repaired);
  EXPECT_EQ(o.repaired, 1u);
  EXPECT_EQ(s.server_level, "usage");
  ASSERT_EQ(p.events.size(), 2u);
  base::Json env0 = p.events[0].json();
  EXPECT_FALSE(env0.contains("model"));
  EXPECT_FALSE(env0["attributes"].contains("url"));
  EXPECT_TRUE(env0["attributes"].contains("morvenet.keep"));
  EXPECT_EQ(env0["quality"]["dropped_fields"], base::Json::array({"attributes.url", "model"}));
  EXPECT_EQ(p.events[0].size, p.events[0].json_text().size());
  EXPECT_LT(p.events[0].size, before);
  EXPECT_EQ(producer::queue_key(p.events[0]), b->keys[0]);
}

TEST(ApplyResponse, ForbiddenWithoutFieldsDropsAndWithoutNamesHoldsTheBatch) {
  Producer p = queue_of(3);
  FlushState s;
  FakeEnv env;
  auto b = build_batch(s, p, env, nullptr, kNow);
  base::Json body{{"refused", base::Json::array({{{"index", 1}}, {{"index", 9}, {"fields", {"model"}}}})}};
  auto o = apply_response(s, p, *b, BatchResponse::answer(403, body), env, kNow);
  EXPECT_EQ(o.kind, Kind::repaired);
  ASSERT_EQ(p.quarantine.size(), 1u);
  EXPECT_EQ(p.quarantine[0].code, "above_collection_level");

  b = build_batch(s, p, env, nullptr, kNow);
  o = apply_response(s, p, *b, BatchResponse::answer(403, base::Json{{"error", "forbidden"}}), env, kNow);
  EXPECT_EQ(o.kind, Kind::held);
  EXPECT_EQ(s.refused_batch_hash, b->content_hash);
  EXPECT_EQ(s.attempts, 1u);
  // When it comes due, the identical batch is not built but backs off again.
  EXPECT_FALSE(build_batch(s, p, env, nullptr, s.next_attempt_ms));
  EXPECT_EQ(s.attempts, 2u);
  EXPECT_EQ(p.events.size(), 2u);
}

TEST(ApplyResponse, TooManyRequestsWaitsForRetryAfter) {
  struct Case {
    std::optional<std::uint64_t> retry_after;
    std::int64_t wait_ms;
  };
  for (const Case& c : {Case{5, 5000}, Case{3600, 900'000}, Case{std::nullopt, 1000}, Case{0, 1000}}) {
    Producer p = queue_of(1);
    FlushState s;
    FakeEnv env;
    env.r = 1.0;
    auto b = build_batch(s, p, env, nullptr, kNow);
    auto o = apply_response(s, p, *b, BatchResponse::answer(429, nullptr, c.retry_after), env, kNow);
    EXPECT_EQ(o.kind, Kind::retry_after);
    EXPECT_EQ(o.next_attempt_ms, kNow + c.wait_ms);
    EXPECT_EQ(s.attempts, 0u);
  }
}

TEST(ApplyResponse, BackoffDoublesWithJitter) {
  for (double r : {0.0, 0.37, 1.0}) {
    Producer p = queue_of(1);
    FlushState s;
    s.attempts = 2;
    FakeEnv env;
    env.r = r;
    auto b = build_batch(s, p, env, nullptr, kNow);
    auto o = apply_response(s, p, *b, BatchResponse::answer(503), env, kNow);
    EXPECT_EQ(o.kind, Kind::backoff);
    EXPECT_EQ(o.next_attempt_ms, kNow + 4000 + static_cast<std::int64_t>(std::floor(1000 * r)));
  }
  FlushState s;
  std::vector<std::int64_t> delays;
  for (int i = 0; i < 25; ++i) delays.push_back(apply_backoff(s, 0.0, 0));
  EXPECT_EQ(delays[0], 1000);
  EXPECT_EQ(delays[9], 512'000);
  EXPECT_EQ(delays[10], 900'000);
  EXPECT_EQ(delays[24], 900'000);
  EXPECT_EQ(apply_backoff(s, 7.0, 0), 900'000 + 225'000);  // r clamped to 1
  FakeEnv env;
  Producer p = queue_of(1);
  FlushState t;
  auto b = build_batch(t, p, env, nullptr, kNow);
  EXPECT_EQ(apply_response(t, p, *b, BatchResponse::failure("timeout"), env, kNow).kind, Kind::backoff);
  EXPECT_EQ(t.next_attempt_ms, kNow + 1000);
}

TEST(ApplyResponse, UnauthorizedRetriesOncePerNewToken) {
  Producer p = queue_of(1);
  FlushState s;
  FakeEnv env;
  env.refresh_answers = {true, true};
  auto b = build_batch(s, p, env, nullptr, kNow);
  EXPECT_EQ(apply_response(s, p, *b, BatchResponse::answer(401), env, kNow).kind, Kind::continue_now);
  EXPECT_EQ(apply_response(s, p, *b, BatchResponse::answer(401), env, kNow).kind, Kind::backoff);
  EXPECT_EQ(env.refreshes, 1);
  EXPECT_FALSE(s.token_retried);
}

TEST(ApplyAccepted, ResetsTheRetryStateAndKeepsTheCapUntilDrained) {
  Producer p = queue_of(4);
  FlushState s;
  s.attempts = 5;
  s.bad_request_drops = 2;
  s.batch_cap = 2;
  s.token_retried = true;
  s.refused_batch_hash = Hash{};
  FakeEnv env;
  auto b = build_batch(s, p, env, nullptr, kNow);
  ASSERT_EQ(b->count, 2u);
  apply_accepted(s, p, *b, accepted_body(*b, 2), kNow);
  EXPECT_EQ(s.attempts, 0u);
  EXPECT_EQ(s.bad_request_drops, 0u);
  EXPECT_FALSE(s.token_retried);
  EXPECT_FALSE(s.refused_batch_hash);
  EXPECT_EQ(s.batch_cap, 2u);
  b = build_batch(s, p, env, nullptr, kNow);
  apply_accepted(s, p, *b, accepted_body(*b, 2), kNow);
  EXPECT_FALSE(s.batch_cap);
}

TEST(ReduceCode, KeepsTheAllowedCharacters) {
  EXPECT_EQ(reduce_code("schema_invalid"), "schema_invalid");
  EXPECT_EQ(reduce_code("a b!c:d.e-f\xC3\xA9"), "abc:d.e-f");
  EXPECT_EQ(reduce_code(std::string(70, 'z')).size(), 64u);
}

}  // namespace
}  // namespace rdl::flush
