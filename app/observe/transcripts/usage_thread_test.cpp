#include "app/observe/transcripts/usage_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/agent/testing/gated_sleeper.h"
#include "core/logging/logging.h"
#include "core/rdl/producer/gate_link.h"
#include "core/usage/checkpoint.h"

namespace transcripts {
namespace {

namespace fs = std::filesystem;
using Kind = rdl::EmitOutcome::Kind;

constexpr std::int64_t kNowMs = 1'700'000'000'000;  // 2023-11-14T22:13:20Z

std::string claude_line(const std::string& id, std::uint64_t input) {
  return R"({"type":"assistant","requestId":"q","timestamp":"2023-11-14T20:00:00Z","message":{"id":")" + id +
         R"(","model":"claude-x","usage":{"input_tokens":)" + std::to_string(input) + "}}}\n";
}

// The neighbours of the thread, each answer changeable while it runs. Model-request events
// get `request_outcome` (not produced unless a test says otherwise, so all usage lands in
// the hourly buckets); hourly events get `hourly_outcome`. Every followed event's track is
// kept in `tracks`: a parked one stays parked until the test settles it, and a queued one
// is on disk while `disk` is set.
struct World {
  fs::path root, home, state;
  std::atomic<bool> enabled{true};
  std::atomic<std::uint8_t> rank{3};
  std::atomic<bool> folders{true};
  std::atomic<Kind> hourly_outcome{Kind::queued};
  std::atomic<Kind> request_outcome{Kind::not_produced};
  std::atomic<bool> disk{true};
  Accounts accounts;
  std::mutex mu;
  std::vector<rdl::RdlEvent> hourly;
  std::vector<rdl::RdlEvent> requests;
  std::vector<std::shared_ptr<rdl::EmitTrack>> tracks;

  World() {
    char tmpl[] = "/tmp/transcripts-XXXXXX";
    root = ::mkdtemp(tmpl);
    home = root / "home";
    state = root / "state";
    fs::create_directories(home / ".claude/projects/p");
    fs::create_directories(state);
  }
  ~World() { fs::remove_all(root); }

  void write(const std::string& text) { std::ofstream(home / ".claude/projects/p/s.jsonl", std::ios::app) << text; }
  std::vector<rdl::RdlEvent> hourly_events() {
    std::lock_guard l(mu);
    return hourly;
  }
  std::vector<rdl::RdlEvent> request_events() {
    std::lock_guard l(mu);
    return requests;
  }
  // Lets every parked event leave the side buffer, admitted or refused.
  void settle(rdl::EmitTrack::Fate fate) {
    std::lock_guard l(mu);
    for (auto& t : tracks)
      if (t->fate == rdl::EmitTrack::Fate::parked) t->fate = fate;
  }

  UsageDeps deps() {
    UsageDeps d;
    d.profile_dir = [this]() -> std::optional<fs::path> { return folders ? std::optional(home) : std::nullopt; };
    d.state_dir = [this]() -> std::optional<fs::path> { return folders ? std::optional(state) : std::nullopt; };
    d.transcripts_enabled = [this] { return enabled.load(); };
    d.level_rank = [this] { return rank.load(); };
    d.device_id = [] { return std::optional<std::string>("dev-1"); };
    d.account_salt = [](const fs::path&) { return std::optional<std::string>(std::string(64, 'a')); };
    d.discover_accounts = [this](const fs::path&, std::string_view) { return accounts; };
    d.hook_flag = [] { return false; };
    d.ports.policy_admits_event = [](const rdl::RdlEvent&) { return true; };
    d.ports.emit = [](rdl::RdlEvent) { return rdl::EmitOutcome::not_produced(); };
    d.ports.emit_tracked = [this](rdl::RdlEvent ev) {
      std::lock_guard l(mu);
      const bool is_hourly = ev.event_type == "ai.usage.hourly";
      const Kind k = is_hourly ? hourly_outcome.load() : request_outcome.load();
      if (is_hourly) hourly.push_back(std::move(ev));
      else requests.push_back(std::move(ev));
      rdl::TrackedOutcome out;
      switch (k) {
        case Kind::queued: out.outcome = rdl::EmitOutcome::queued("e", 1, 1); break;
        case Kind::buffered: out.outcome = rdl::EmitOutcome::buffered(); break;
        case Kind::dropped: out.outcome = rdl::EmitOutcome::dropped(rdl::DropReason::unknown_type); break;
        default: return out;
      }
      if (k == Kind::dropped) return out;
      out.track = std::make_shared<rdl::EmitTrack>();
      if (k == Kind::queued) out.track->fate = rdl::EmitTrack::Fate::queued;
      tracks.push_back(out.track);
      return out;
    };
    d.ports.track_state = [this](const rdl::EmitTrack& t) {
      std::lock_guard l(mu);
      switch (t.fate) {
        case rdl::EmitTrack::Fate::parked: return rdl::TrackState::parked;
        case rdl::EmitTrack::Fate::queued: return disk ? rdl::TrackState::on_disk : rdl::TrackState::queued;
        default: return rdl::TrackState::lost;
      }
    };
    d.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    return d;
  }
};

// Runs the thread with a gated sleeper; `step()` lets one minute pass and waits until the
// thread sleeps again, so the pass in between is complete.
struct Running {
  base::FakeClock clock{kNowMs};
  testing_support::GatedSleeper sleeper{&clock};
  base::StopSignal stop;
  services::ThreadEnv env{clock, sleeper, stop};
  std::thread thread;
  std::size_t calls = 1;
  explicit Running(UsageDeps deps) {
    thread = std::thread([this, deps = std::move(deps)] { usage_thread_main(deps, env); });
    EXPECT_TRUE(sleeper.wait_for_calls(1));
  }
  void step() {
    sleeper.release();
    EXPECT_TRUE(sleeper.wait_for_calls(++calls));
  }
  ~Running() {
    stop.request_stop();
    thread.join();
  }
};

std::uint64_t u64(const rdl::RdlEvent& ev, const std::string& key) { return ev.attributes.at(key).get<std::uint64_t>(); }

TEST(TranscriptsThread, LevelBelowUsageRunsNoPassAndWritesNoCheckpoint) {
  World w;
  w.write(claude_line("m1", 10));
  w.rank = 2;
  Running r(w.deps());
  r.step();
  r.step();
  EXPECT_FALSE(fs::exists(w.state / kCheckpointName));
  EXPECT_TRUE(w.hourly_events().empty());
  w.rank = 3;
  r.step();
  EXPECT_TRUE(fs::exists(w.state / kCheckpointName));
  ASSERT_EQ(w.hourly_events().size(), 1u);
  EXPECT_EQ(u64(w.hourly_events()[0], "gen_ai.usage.input_tokens"), 10u);
  for (auto s : r.sleeper.calls()) EXPECT_EQ(s, 60'000);
}

TEST(TranscriptsThread, QueuedBucketIsNotReportedAgainUntilItGrows) {
  World w;
  w.write(claude_line("m1", 10));
  Running r(w.deps());
  r.step();
  r.step();
  ASSERT_EQ(w.hourly_events().size(), 1u);
  w.write(claude_line("m2", 5));
  r.step();
  ASSERT_EQ(w.hourly_events().size(), 2u);
  EXPECT_EQ(u64(w.hourly_events()[1], "gen_ai.usage.input_tokens"), 15u);
  EXPECT_EQ(u64(w.hourly_events()[1], "morvenet.usage.request_count"), 2u);
}

TEST(TranscriptsThread, BucketNotQueuedIsOfferedAgainEveryMinute) {
  World w;
  w.write(claude_line("m1", 10));
  w.hourly_outcome = Kind::dropped;
  Running r(w.deps());
  r.step();
  r.step();
  r.step();
  EXPECT_EQ(w.hourly_events().size(), 3u);
}

std::size_t saved_dirty(const World& w) {
  std::ifstream in(w.state / kCheckpointName);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto cp = usage::parse_checkpoint(text);
  EXPECT_TRUE(cp.has_value());
  return cp ? cp->ledger.dirty.size() : 0;
}

// A bucket whose event waits in the side buffer is not sent again while it waits, nor once
// it was admitted; it goes again when its totals change, or when the buffer refused it.
TEST(TranscriptsThread, ParkedBucketIsSentOncePerChange) {
  World w;
  w.write(claude_line("m1", 10));
  w.hourly_outcome = Kind::buffered;
  Running r(w.deps());
  r.step();
  r.step();
  r.step();
  ASSERT_EQ(w.hourly_events().size(), 1u);
  w.settle(rdl::EmitTrack::Fate::queued);
  r.step();
  r.step();
  EXPECT_EQ(w.hourly_events().size(), 1u);
  w.write(claude_line("m2", 5));
  r.step();
  ASSERT_EQ(w.hourly_events().size(), 2u);
  EXPECT_EQ(u64(w.hourly_events()[1], "gen_ai.usage.input_tokens"), 15u);
  w.settle(rdl::EmitTrack::Fate::refused);
  r.step();
  ASSERT_EQ(w.hourly_events().size(), 3u);
  EXPECT_EQ(w.hourly_events()[2].dedupe_key, w.hourly_events()[1].dedupe_key);
  EXPECT_EQ(u64(w.hourly_events()[2], "gen_ai.usage.input_tokens"), 15u);
}

// Model-request events parked in the side buffer: each record is counted once, by its own
// event when that is admitted, in the hourly bucket when the buffer refused it.
TEST(TranscriptsThread, ParkedModelRequestCountsOnceOnOneRoad) {
  World w;
  w.request_outcome = Kind::buffered;
  w.write(claude_line("m1", 10));
  w.write(claude_line("m2", 20));
  Running r(w.deps());
  r.step();
  ASSERT_EQ(w.request_events().size(), 2u);
  EXPECT_TRUE(w.hourly_events().empty());
  {
    // The first is admitted, the second refused.
    std::lock_guard l(w.mu);
    ASSERT_EQ(w.tracks.size(), 2u);
    w.tracks[0]->fate = rdl::EmitTrack::Fate::queued;
    w.tracks[1]->fate = rdl::EmitTrack::Fate::refused;
  }
  w.disk = false;  // the bucket's event stays in memory: only the ledger's own save keeps the record
  r.step();
  ASSERT_EQ(w.hourly_events().size(), 1u);
  EXPECT_EQ(u64(w.hourly_events()[0], "gen_ai.usage.input_tokens"), 20u);
  EXPECT_EQ(u64(w.hourly_events()[0], "morvenet.usage.request_count"), 1u);
  EXPECT_EQ(saved_dirty(w), 1u);
  w.disk = true;
  r.step();
  r.step();
  EXPECT_EQ(w.hourly_events().size(), 1u);
  EXPECT_EQ(w.request_events().size(), 2u);
}


// Until the queue's state on disk holds a bucket's event, the checkpoint keeps the bucket as
// changed: an agent killed in between sends it again, under the same key, after its restart.
TEST(TranscriptsThread, BucketCountsAsReportedOnlyOnceItsEventIsOnDisk) {
  World w;
  w.write(claude_line("m1", 10));
  w.disk = false;
  {
    Running r(w.deps());
    r.step();
    r.step();
    ASSERT_EQ(w.hourly_events().size(), 1u);
    EXPECT_EQ(saved_dirty(w), 1u);
  }
  {
    Running r(w.deps());  // the restart: a new state over the same checkpoint
    r.step();
    ASSERT_EQ(w.hourly_events().size(), 2u);
    EXPECT_EQ(w.hourly_events()[1].dedupe_key, w.hourly_events()[0].dedupe_key);
    EXPECT_EQ(u64(w.hourly_events()[1], "gen_ai.usage.input_tokens"), 10u);
    w.disk = true;
    r.step();
    EXPECT_EQ(saved_dirty(w), 0u);
    EXPECT_EQ(w.hourly_events().size(), 2u);
  }
  Running r(w.deps());
  r.step();
  r.step();
  EXPECT_EQ(w.hourly_events().size(), 2u);
}

// The saved offset of the one log file (none when the checkpoint leaves it out).
std::optional<std::uint64_t> saved_offset(const World& w) {
  std::ifstream in(w.state / kCheckpointName);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto cp = usage::parse_checkpoint(text);
  EXPECT_TRUE(cp.has_value());
  if (!cp || cp->files.empty()) return std::nullopt;
  EXPECT_EQ(cp->files.size(), 1u);
  return cp->files.begin()->second.offset;
}

// At level activity a file's offset is saved only past lines whose model-request events
// the queue's state on disk holds (or the pipeline lost): an agent killed before that
// reads the lines again after its restart and sends their events again under their keys.
TEST(TranscriptsThread, FileOffsetIsSavedOnlyPastModelRequestsOnDisk) {
  World w;
  w.request_outcome = Kind::queued;
  w.disk = false;
  const std::string first = claude_line("m1", 10) + claude_line("m2", 20);
  const std::string second = claude_line("m3", 30);
  w.write(first);
  {
    Running r(w.deps());
    r.step();
    ASSERT_EQ(w.request_events().size(), 2u);
    EXPECT_EQ(saved_offset(w), std::nullopt);
    r.step();
    EXPECT_EQ(saved_offset(w), std::nullopt);
    EXPECT_EQ(w.request_events().size(), 2u);  // read on from memory meanwhile
  }
  {
    Running r(w.deps());  // the restart over the same checkpoint
    r.step();
    const auto events = w.request_events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].dedupe_key, events[0].dedupe_key);
    EXPECT_EQ(events[3].dedupe_key, events[1].dedupe_key);
    // The events so far are lost to the pipeline (a closed queue); the next read's wait.
    {
      std::lock_guard l(w.mu);
      for (auto& t : w.tracks) t->fate = rdl::EmitTrack::Fate::refused;
    }
    w.write(second);
    r.step();
    ASSERT_EQ(w.request_events().size(), 5u);
    EXPECT_EQ(saved_offset(w), first.size());
    w.disk = true;
    r.step();
    EXPECT_EQ(saved_offset(w), first.size() + second.size());
  }
  Running r(w.deps());
  r.step();
  r.step();
  EXPECT_EQ(w.request_events().size(), 5u);
  EXPECT_TRUE(w.hourly_events().empty());
}

// Usage is recorded under the discovered account of its tool, and its hourly event carries
// that account's e-mail domain.
TEST(TranscriptsThread, BucketsCarryTheDiscoveredAccount) {
  World w;
  w.accounts = {{"codex-cli", "k-codex", "ann@corp.example"}, {"claude-code", std::string(64, 'c'), "Ann@Corp.Example"}};
  w.write(claude_line("m1", 10));
  Running r(w.deps());
  r.step();
  ASSERT_EQ(w.hourly_events().size(), 1u);
  const auto ev = w.hourly_events()[0];
  ASSERT_TRUE(ev.dedupe_key.has_value());
  EXPECT_NE(ev.dedupe_key->find("|claude-code|" + std::string(64, 'c') + "|claude-x|"), std::string::npos)
      << *ev.dedupe_key;
  EXPECT_EQ(ev.account_email_domain, "corp.example");
}

TEST(TranscriptsThread, MissingFoldersAreLoggedOnceAndLookedUpAgain) {
  auto sink = std::make_shared<logging::CapturingSink>();
  logging::install(sink);
  World w;
  w.write(claude_line("m1", 10));
  w.folders = false;
  {
    Running r(w.deps());
    r.step();
    r.step();
    w.folders = true;
    r.step();
  }
  logging::uninstall();
  std::size_t errors = 0;
  for (const auto& e : sink->entries())
    if (e.target == kLogTarget && e.level == logging::Level::Error) ++errors;
  EXPECT_EQ(errors, 1u);
  EXPECT_EQ(w.hourly_events().size(), 1u);
}

TEST(TranscriptsThread, TranscriptSourceOffPausesWithoutLosingUsage) {
  World w;
  w.write(claude_line("m1", 10));
  w.enabled = false;
  Running r(w.deps());
  r.step();
  EXPECT_TRUE(w.hourly_events().empty());
  w.write(claude_line("m2", 1));
  w.enabled = true;
  r.step();
  ASSERT_EQ(w.hourly_events().size(), 1u);
  EXPECT_EQ(u64(w.hourly_events()[0], "gen_ai.usage.input_tokens"), 11u);
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Below level activity the pass reads without the emitter, on the collector's fast path
// (marker lines only, several files at once), and comes out as the read with it: the same
// hourly events, the same checkpoint (files and ledger), no other event.
TEST(TranscriptsPass, ReadWithoutTheEmitterBelowActivityGivesTheSameUsage) {
  World w;
  for (int f = 0; f < 6; ++f) {
    std::ofstream claude(w.home / ".claude/projects/p" / ("c" + std::to_string(f) + ".jsonl"));
    fs::create_directories(w.home / ".codex/sessions/2023/11/14");
    std::ofstream codex(w.home / ".codex/sessions/2023/11/14" / ("rollout-" + std::to_string(f) + ".jsonl"));
    codex << R"({"timestamp":"2023-11-14T19:00:00Z","type":"session_meta","payload":{"id":"s)" << f
          << R"(","originator":"codex_cli_rs"}})" << '\n'
          << R"({"timestamp":"2023-11-14T19:00:01Z","type":"turn_context","payload":{"model":"gpt-5-codex"}})" << '\n';
    for (int i = 0; i < 40; ++i) {
      const std::string n = std::to_string(f * 100 + i);
      claude << R"({"type":"user","sessionId":"s","timestamp":"2023-11-14T19:30:00Z","message":{"role":"user","content":"q"}})" << '\n'
             << R"({"type":"assistant","sessionId":"s","requestId":"r)" << n << R"(","timestamp":"2023-11-14T2)" << i % 2
             << R"(:00:00Z","message":{"id":"m)" << n << R"(","model":"claude-x","content":[{"type":"tool_use","id":"t)" << n
             << R"(","name":"Bash","input":{}}],"usage":{"input_tokens":)" << 3 + i << R"(,"output_tokens":)" << f + 1 << "}}}\n";
      // A resumed session repeats a message: counted once.
      if (f == 1 && i == 3) claude << R"({"type":"assistant","requestId":"r3","timestamp":"2023-11-14T20:00:00Z","message":{"id":"m3","model":"claude-x","usage":{"input_tokens":3}}})" << '\n';
      codex << R"({"timestamp":"2023-11-14T20:00:00Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":)"
            << 100 + i << R"(,"output_tokens":5},"total_token_usage":{"total_tokens":)" << 1000 * (i + 1) << "}}}}\n"
            << R"({"timestamp":"2023-11-14T20:00:00Z","type":"response_item","payload":{"type":"function_call","name":"shell","call_id":"c)"
            << n << R"(","arguments":"{}"}})" << '\n';
    }
  }
  rdl::RedactionPolicy usage_level;
  usage_level.level = kUsageRank;
  const auto run = [&](bool pre_check, const fs::path& state_dir) {
    UsageDeps d = w.deps();
    d.config.parallel_from_bytes = 1;  // as a first scan with much to read
    d.ports.policy_admits_event = [&](const rdl::RdlEvent& ev) { return rdl::producer::policy_admits(usage_level, ev, nullptr); };
    if (pre_check)
      d.ports.policy_may_admit_type = [&](std::string_view t) { return rdl::producer::policy_may_admit_type(usage_level, t); };
    d.ports.emit = [&](rdl::RdlEvent ev) {
      ADD_FAILURE() << "sent " << ev.event_type;
      return rdl::EmitOutcome::not_produced();
    };
    fs::create_directories(state_dir);
    auto state = new_state();
    collect_usage_pass(d, w.home, state_dir / kCheckpointName, "dev-1", *state, {}, kNowMs, true);
    std::vector<std::string> hourly;
    for (const auto& ev : w.hourly_events()) hourly.push_back(ev.dedupe_key.value_or("") + " " + base::dump_compact(ev.attributes));
    std::lock_guard l(w.mu);
    w.hourly.clear();
    EXPECT_TRUE(w.requests.empty());
    return std::pair(hourly, read_text(state_dir / kCheckpointName));
  };
  const auto with_emitter = run(false, w.root / "with");
  const auto without = run(true, w.root / "without");
  EXPECT_EQ(with_emitter.first.size(), 3u);  // Claude Code in two hours, Codex in one
  EXPECT_EQ(without.first, with_emitter.first);
  EXPECT_EQ(without.second, with_emitter.second);
}

TEST(TranscriptsPass, FailedCheckpointWriteIsLoggedAndBucketsStillReported) {
  auto sink = std::make_shared<logging::CapturingSink>();
  logging::install(sink);
  World w;
  w.write(claude_line("m1", 10));
  fs::create_directories(w.state / kCheckpointName / "x");  // a folder where the file belongs
  auto state = new_state();
  collect_usage_pass(w.deps(), w.home, w.state / kCheckpointName, "dev-1", *state, {}, kNowMs, false);
  // The next pass finds the bucket's event on disk and saves that it was reported.
  collect_usage_pass(w.deps(), w.home, w.state / kCheckpointName, "dev-1", *state, {}, kNowMs + 60'000, false);
  logging::uninstall();
  EXPECT_TRUE(sink->contains("transcripts: usage collector failed ("));
  EXPECT_TRUE(sink->contains("transcripts: checkpoint not saved ("));
  EXPECT_EQ(w.hourly_events().size(), 1u);
}

}  // namespace
}  // namespace transcripts
