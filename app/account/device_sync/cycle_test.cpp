// One sync cycle against the stand-in control plane (devplane on loopback) with the
// process's HTTP client, a fake clock and a fixture HOME of Claude Code and Codex logs.
#include "app/account/device_sync/cycle.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/account/device_sync/answers.h"
#include "core/logging/logging.h"
#include "platform/linux/test_support.h"
#include "platform/read_file.h"
#include "tools/devplane/devplane.h"

namespace device_sync {
namespace {

namespace fs = std::filesystem;
using base::Json;

// The hour of the fake clock's start, near the real time so the logs' file times fit.
std::int64_t start_secs() { return base::system_clock().now_ms() / 1000 / 3600 * 3600 + 1800; }

std::string ts(std::int64_t secs) {
  char buf[32];
  std::time_t t = secs;
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string claude_line(const std::string& id, std::int64_t at, std::uint64_t input, std::uint64_t output,
                        const std::string& model = "claude-sonnet-4-5") {
  return R"({"type":"assistant","requestId":"r-)" + id + R"(","timestamp":")" + ts(at) + R"(","message":{"id":")" + id +
         R"(","model":")" + model + R"(","usage":{"input_tokens":)" + std::to_string(input) +
         R"(,"output_tokens":)" + std::to_string(output) + "}}}\n";
}

// A builder that also writes a section every body carries, so that a stripped snapshot
// still makes a body.
Gatherers with_identity() {
  Gatherers g = stand_in_gatherers();
  auto inner = g.build;
  g.build = [inner](const GatherRequest& r, const Gathered& gd, const std::optional<std::vector<UsageRow>>& rows,
                    std::uint8_t rank) {
    Snapshot s = inner(r, gd, rows, rank);
    s.sections["identity"] = R"({"platform":"linux"})";
    return s;
  };
  return g;
}

class DeviceSyncCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.path() / "home";
    state_dir_ = dir_.path() / "state";
    fs::create_directories(home_ / ".claude/projects/p");
    fs::create_directories(state_dir_);
    ASSERT_TRUE(plane_.start());
    {
      std::lock_guard lock(plane_.state_mutex());
      plane_.state()["devices"]["dev-1"] = Json{{"access_token", "at-1"}, {"refresh_token", "rt-1"}};
      plane_.state()["policy"] = Json{{"collection_level", "usage"}};
    }
    endpoint_ = gateway::resolve_endpoint(plane_.base_url(), gateway::GatewayRoute::device_sync);
    sink_ = std::make_shared<logging::CapturingSink>();
    logging::install(sink_);
    policy_.paused = 0;
    policy_.mode = legacy_policy::monitor;
    policy_.level = 3;
  }
  void TearDown() override {
    logging::uninstall();
    plane_.stop();
  }

  CyclePorts ports() {
    CyclePorts p;
    p.policy = [this]() -> std::optional<legacy_policy::LegacyPolicyState> {
      if (!has_policy_) return std::nullopt;
      return policy_;
    };
    p.apply_level = [this](std::uint8_t rank) {
      applied_.push_back(rank);
      if (policy_.mode != legacy_policy::not_enrolled) policy_.level = collection_level_rank(level_code_name(rank));
    };
    p.access_token = [this] { return token_; };
    p.device_id = [this] { return device_; };
    p.transcripts_enabled = [this] { return transcripts_; };
    p.send = [this](std::string_view token, std::string body) {
      return gateway::send_device_sync(endpoint_, http::default_client(), token, std::move(body), 60'000);
    };
    p.gatherers = gatherers_;
    p.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    return p;
  }

  CycleOutcome run() {
    CycleContext c;
    c.profile_dir = home_;
    c.state_dir = state_dir_;
    c.state_path = state_path();
    c.os_version = "12";
    c.status_provider = [this] { return status_; };
    c.cell = &cell_;
    c.clock = &clock_;
    return run_cycle(ports(), c, collector_);
  }

  fs::path state_path() const { return state_dir_ / "device-sync-state.json"; }
  std::int64_t now() const { return clock_.now_ms() / 1000; }
  void advance(std::int64_t secs) { clock_.advance_ms(secs * 1000); }

  // The bodies devplane recorded, as text.
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    for (const auto& r : plane_.requests_for("/desktop-sync")) out.push_back(r.body);
    return out;
  }
  static Json parse(const std::string& body) { return *base::parse_strict(body); }
  void answer(int status, const std::string& body, const std::string& type = "application/json") {
    plane_.push_answer("POST /desktop-sync", devplane::Answer{status, {}, body, type});
  }
  void write_log(const fs::path& p, const std::string& text, bool append = false) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, append ? std::ios::app : std::ios::trunc) << text;
  }
  bool logged(std::string_view text) const { return sink_->contains(text); }

  platform::testing::TempDir dir_;
  fs::path home_, state_dir_;
  devplane::DevPlane plane_{devplane::DevPlane::Options{}};
  gateway::GatewayEndpoint endpoint_;
  std::shared_ptr<logging::CapturingSink> sink_;
  base::FakeClock clock_{start_secs() * 1000};
  legacy_policy::LegacyPolicyState policy_;
  bool has_policy_ = true;
  std::optional<std::string> token_ = "at-1";
  std::optional<std::string> device_ = "dev-1";
  bool transcripts_ = false;
  std::vector<std::uint8_t> applied_;
  SyncStateCell cell_;
  std::optional<usage_collector::UsageCollector> collector_;
  Gatherers gatherers_ = stand_in_gatherers();
  Json status_ = Json{{"health", "healthy"}, {"apps", Json::array()}};
};

TEST_F(DeviceSyncCycle, GatesWriteNothing) {
  has_policy_ = false;
  EXPECT_EQ(run(), CycleOutcome::skipped());
  has_policy_ = true;
  policy_.mode = legacy_policy::not_enrolled;
  EXPECT_EQ(run(), CycleOutcome::skipped());
  policy_.mode = legacy_policy::warn;
  token_.reset();
  EXPECT_EQ(run(), CycleOutcome::unauthorized());
  EXPECT_TRUE(bodies().empty());
  EXPECT_FALSE(fs::exists(state_path()));
}

TEST_F(DeviceSyncCycle, FirstCycleSendsTheFullSnapshotAndSavesTheState) {
  EXPECT_EQ(run(), CycleOutcome::synced());
  const auto sent = bodies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].rfind(R"({"schema":1,"org_attested":true,"collection_level":"usage","snapshot_hash":")", 0), 0u);
  const Json body = parse(sent[0]);
  EXPECT_EQ(body["status"], status_);
  EXPECT_FALSE(body.contains("usage_buckets"));  // no logs, no rows
  EXPECT_EQ(plane_.requests_for("/desktop-sync")[0].header("authorization"), "Bearer at-1");
  const SyncState want{"dev-1", body["snapshot_hash"].get<std::string>(), now(), now(), std::nullopt};
  EXPECT_EQ(cell_.get(), want);
  EXPECT_EQ(load_state(state_path()), want);
  EXPECT_EQ(applied_, std::vector<std::uint8_t>{3});  // the answer's level "usage"
}

TEST_F(DeviceSyncCycle, UnchangedShortCutLastsJustUnderADay) {
  gatherers_ = with_identity();
  ASSERT_EQ(run(), CycleOutcome::synced());
  const std::int64_t first = now();
  advance(86'399);
  ASSERT_EQ(run(), CycleOutcome::synced());
  Json body = parse(bodies().back());
  EXPECT_FALSE(body.contains("status"));
  EXPECT_FALSE(body.contains("snapshot_hash"));
  EXPECT_TRUE(body.contains("identity"));
  EXPECT_EQ(cell_.get().last_full_at, first);
  EXPECT_EQ(cell_.get().last_ok_at, now());
  advance(1);
  ASSERT_EQ(run(), CycleOutcome::synced());
  body = parse(bodies().back());
  EXPECT_TRUE(body.contains("status"));
  EXPECT_TRUE(body.contains("snapshot_hash"));
  EXPECT_EQ(cell_.get().last_full_at, now());
  // Without a section outside the hash, an unchanged snapshot sends nothing at all.
  gatherers_ = stand_in_gatherers();
  advance(60);
  const auto before = bodies().size();
  EXPECT_EQ(run(), CycleOutcome::skipped());
  EXPECT_EQ(bodies().size(), before);
  EXPECT_EQ(cell_.get().last_error, std::nullopt);
}

TEST_F(DeviceSyncCycle, NewDeviceIdGivesAFullBody) {
  gatherers_ = with_identity();
  ASSERT_EQ(run(), CycleOutcome::synced());
  {
    std::lock_guard lock(plane_.state_mutex());
    plane_.state()["devices"]["dev-2"] = Json{{"access_token", "at-2"}};
  }
  device_ = "dev-2";
  token_ = "at-2";
  advance(60);
  ASSERT_EQ(run(), CycleOutcome::synced());
  EXPECT_TRUE(parse(bodies().back()).contains("status"));
  EXPECT_EQ(cell_.get().device_id, "dev-2");
}

TEST_F(DeviceSyncCycle, LevelRefusalRetriesOnceAtTheLowerLevel) {
  answer(403, R"({"error":"above_collection_level","sections":["usage_buckets"],"level":"accounts"})");
  EXPECT_EQ(run(), CycleOutcome::synced());
  auto sent = bodies();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(parse(sent[0])["collection_level"], "usage");
  EXPECT_EQ(parse(sent[1])["collection_level"], "accounts");
  EXPECT_TRUE(logged(R"(device-sync: 403, refused sections ["usage_buckets"])"));
  EXPECT_EQ(applied_.front(), 2);
  // A second 403 in the same cycle ends it.
  answer(403, R"({"error":"above_collection_level","sections":["apps", "usage_buckets"],"level":"accounts"})");
  answer(403, R"({"error":"above_collection_level","sections":[],"level":"apps"})");
  policy_.level = 3;
  cell_.set({});
  advance(600);
  EXPECT_EQ(run(), CycleOutcome::refused("above_collection_level"));
  EXPECT_EQ(bodies().size(), 4u);
  EXPECT_EQ(cell_.get().last_error, "above_collection_level");
  EXPECT_EQ(policy_.level, 1);
}

TEST_F(DeviceSyncCycle, RefusalsTable) {
  struct Case {
    int status;
    std::string body, type;
    CycleOutcome want;
    std::optional<std::string> last_error;
    std::vector<std::uint8_t> applied;
    const char* line;
  } cases[] = {
      {403, R"({"error":"consent_required","level":"usage"})", "application/json",
       CycleOutcome::refused("consent_required"), "consent_required", {3}, "device-sync: 403, refused sections []"},
      {403, R"({"error":"above_collection_level","level":"usage"})", "application/json",
       CycleOutcome::refused("above_collection_level"), "above_collection_level", {3}, "refused sections []"},
      // A proxy's page: the level stays, no retry.
      {403, "<html><body>Access denied</body></html>", "text/html", CycleOutcome::refused("http_403"), "http_403", {},
       "device-sync: refused (http_403, HTTP 403): no details"},
      {403, R"({"error":"above_collection_level","level":3})", "application/json", CycleOutcome::refused("http_403"),
       "http_403", {}, "refused (http_403, HTTP 403): above_collection_level"},
      {413, R"({"error":"section_too_large","section":"apps"})", "application/json",
       CycleOutcome::refused("section_too_large"), "section_too_large", {},
       "device-sync: 413 on Some(\"apps\") — client bug, not retried"},
      {413, "", "text/plain", CycleOutcome::refused("section_too_large"), "section_too_large", {},
       "device-sync: 413 on None — client bug, not retried"},
      {413, R"({"error":"body_too_large"})", "application/json", CycleOutcome::refused("body_too_large"),
       "body_too_large", {}, "device-sync: refused (body_too_large, HTTP 413): body_too_large"},
      {422, R"({"error":"invalid","details":"schema"})", "application/json", CycleOutcome::refused("invalid_body"),
       "invalid_body", {}, "device-sync: refused (invalid_body, HTTP 422): invalid: schema"},
      {404, "{}", "application/json", CycleOutcome::refused("http_404"), "http_404", {}, "refused (http_404, HTTP 404)"},
      {503, R"({"error":"down"})", "application/json", CycleOutcome::failed(), "unavailable", {},
       "device-sync: server answered 503, backing off: down"},
      {401, "{}", "application/json", CycleOutcome::unauthorized(), "earlier", {}, ""},
  };
  for (const auto& c : cases) {
    cell_.set(SyncState{"dev-1", std::nullopt, std::nullopt, std::nullopt, "earlier"});
    applied_.clear();
    sink_->clear();
    policy_.level = 3;
    answer(c.status, c.body, c.type);
    EXPECT_EQ(run(), c.want) << c.status << " " << c.body;
    EXPECT_EQ(cell_.get().last_error, c.last_error) << c.body;
    EXPECT_EQ(load_state(state_path()).last_error, c.last_error) << c.body;
    EXPECT_EQ(applied_, c.applied) << c.body;
    if (*c.line) {
      EXPECT_TRUE(logged(c.line)) << c.line;
    }
    advance(600);
  }
  // The 413 line is an error, the others warnings.
  answer(413, R"({"section":"apps"})");
  sink_->clear();
  run();
  ASSERT_FALSE(sink_->entries().empty());
  EXPECT_EQ(sink_->entries().back().level, logging::Level::Error);
  EXPECT_EQ(sink_->entries().back().target, kLogTarget);
}

TEST_F(DeviceSyncCycle, DroppedConnectionFails) {
  plane_.push_answer("POST /desktop-sync", devplane::Answer{200, {}, "", "application/json", 0, true});
  EXPECT_EQ(run(), CycleOutcome::failed());
  EXPECT_EQ(cell_.get().last_error, "unavailable");
  EXPECT_TRUE(logged("device-sync: send failed ("));
}

TEST_F(DeviceSyncCycle, UsageRowsCarryTheLogsTotalsAndOnlyChangesFollow) {
  const std::int64_t t = now() - 2 * 3600;
  const fs::path claude = home_ / ".claude/projects/p/s.jsonl";
  // The same message twice (a streamed reply), another in the next hour.
  write_log(claude, claude_line("m1", t, 100, 5) + claude_line("m1", t + 1, 100, 5) + claude_line("m2", t + 3600, 7, 3));
  write_log(home_ / ".codex/sessions/2026/01/01/rollout-1.jsonl",
            R"({"timestamp":")" + ts(t) + R"(","type":"session_meta","payload":{"id":"c1","originator":"codex_cli_rs"}})" "\n" +
                R"({"timestamp":")" + ts(t) + R"(","type":"turn_context","payload":{"model":"gpt-5-codex"}})" "\n" +
                R"({"timestamp":")" + ts(t + 10) +
                R"(","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":40,"output_tokens":4},"total_token_usage":{"total_tokens":44}}}})" "\n");
  ASSERT_EQ(run(), CycleOutcome::synced());
  Json body = parse(bodies().back());
  ASSERT_TRUE(body.contains("usage_buckets"));
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> got;  // tool|model|hour -> (in, out)
  for (const auto& r : body["usage_buckets"]) {
    auto& g = got[r["tool"].get<std::string>() + "|" + r["model"].get<std::string>() + "|" + r["bucket_start"].get<std::string>()];
    g.first += r["input_tokens"].get<std::uint64_t>();
    g.second += r["output_tokens"].get<std::uint64_t>();
    EXPECT_EQ(r["account_key"], "unknown");
  }
  const std::int64_t h = t / 3600 * 3600;
  const std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> want = {
      {"claude-code|claude-sonnet-4-5|" + ts(h), {100, 5}},
      {"claude-code|claude-sonnet-4-5|" + ts(h + 3600), {7, 3}},
      {"codex-cli|gpt-5-codex|" + ts(h), {40, 4}},
  };
  EXPECT_EQ(got, want);
  // The row's keys in their order.
  EXPECT_NE(bodies().back().find(R"({"tool":"claude-code","account_key":"unknown","model":"claude-sonnet-4-5","bucket_start":")"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(state_dir_ / "usage-checkpoint.json"));

  // Inside the day only changed buckets go out: none, then the one that grew.
  gatherers_ = with_identity();
  advance(600);
  ASSERT_EQ(run(), CycleOutcome::synced());
  EXPECT_FALSE(parse(bodies().back()).contains("usage_buckets"));
  write_log(claude, claude_line("m3", t + 3700, 1, 1), true);
  advance(600);
  ASSERT_EQ(run(), CycleOutcome::synced());
  body = parse(bodies().back());
  ASSERT_EQ(body["usage_buckets"].size(), 1u);
  EXPECT_EQ(body["usage_buckets"][0]["bucket_start"], ts(h + 3600));
  EXPECT_EQ(body["usage_buckets"][0]["input_tokens"], 8);
  // A reset opens the ledger afresh from the logs: every bucket again.
  reset_state(cell_, state_dir_, state_path(), collector_);
  advance(600);
  ASSERT_EQ(run(), CycleOutcome::synced());
  EXPECT_EQ(parse(bodies().back())["usage_buckets"].size(), 3u);
}

TEST_F(DeviceSyncCycle, UsageOnlyAtItsLevelAndWhileEventsDoNotCarryIt) {
  write_log(home_ / ".claude/projects/p/s.jsonl", claude_line("m1", now() - 60, 1, 1));
  struct Case {
    std::uint8_t level;
    bool transcripts;
    bool rows;
  } cases[] = {{2, false, false}, {3, true, false}, {0, false, false}, {4, false, true}};
  for (const auto& c : cases) {
    policy_.level = c.level;
    transcripts_ = c.transcripts;
    cell_.set({});
    collector_.reset();
    std::error_code ec;
    fs::remove(state_dir_ / "usage-checkpoint.json", ec);
    run();
    EXPECT_EQ(parse(bodies().back()).contains("usage_buckets"), c.rows) << int(c.level);
    EXPECT_EQ(collector_.has_value(), c.rows) << int(c.level);
    advance(600);
  }
}

TEST_F(DeviceSyncCycle, RejectedBucketsOnTheSecondOfThreeBodies) {
  // 3,001 rows: three bodies.
  std::string lines;
  const std::int64_t t = now() - 3600;
  for (int i = 0; i < 3001; ++i) lines += claude_line("m" + std::to_string(i), t, 1, 1, "model-" + std::to_string(i));
  write_log(home_ / ".claude/projects/p/s.jsonl", lines);
  plane_.push_answer("POST /desktop-sync", devplane::Answer{200, {}, R"({"accepted":true})"});
  answer(422, R"({"error":"invalid_usage","details":"bucket_too_old: 2020-01-01"})");
  EXPECT_EQ(run(), CycleOutcome::synced());
  const auto sent = bodies();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(parse(sent[0])["usage_buckets"].size(), 1500u);
  EXPECT_EQ(parse(sent[1])["usage_buckets"].size(), 1500u);
  EXPECT_EQ(parse(sent[2])["usage_buckets"].size(), 1u);
  for (const auto& b : sent) EXPECT_LE(b.size(), kBodyBudgetBytes);
  EXPECT_TRUE(logged("device-sync: 422 bucket_too_old — dropping this request's buckets (invalid_usage: bucket_too_old: 2020-01-01)"));
  EXPECT_EQ(cell_.get().last_error, std::nullopt);
  // Every bucket counts as reported, the rejected ones too.
  ASSERT_TRUE(collector_);
  EXPECT_TRUE(usage::dirty_buckets(collector_->ledger).empty());
}

}  // namespace
}  // namespace device_sync
