#include "app/observe/transcripts/emitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/rdl/mapping_doc/mapping_doc.h"
#include "core/rdl/producer/gate_link.h"
#include "core/usage/readers.h"

namespace transcripts {
namespace {

using usage::UsageTool;
using Kind = rdl::EmitOutcome::Kind;

// The pipeline as the emitter sees it: every emitted event is recorded and answered with
// `outcome`; `admit` is the policy pre-check's answer.
struct FakePipeline {
  Kind outcome = Kind::queued;
  bool admit = true;
  std::vector<rdl::RdlEvent> sent;
  EmitPorts ports() {
    EmitPorts p;
    p.emit = [this](rdl::RdlEvent ev) {
      sent.push_back(std::move(ev));
      switch (outcome) {
        case Kind::queued: return rdl::EmitOutcome::queued("id", 1, 1);
        case Kind::buffered: return rdl::EmitOutcome::buffered();
        case Kind::dropped: return rdl::EmitOutcome::dropped(rdl::DropReason::unknown_type);
        default: return rdl::EmitOutcome::not_produced();
      }
    };
    // A followed event: a parked one gets a track that the test can settle.
    p.emit_tracked = [emit = p.emit](rdl::RdlEvent ev) {
      rdl::TrackedOutcome out{emit(std::move(ev)), nullptr};
      if (out.outcome.kind == Kind::buffered || out.outcome.kind == Kind::queued) {
        out.track = std::make_shared<rdl::EmitTrack>();
        if (out.outcome.kind == Kind::queued) out.track->fate = rdl::EmitTrack::Fate::queued;
      }
      return out;
    };
    p.track_state = [](const rdl::EmitTrack& t) {
      switch (t.fate) {
        case rdl::EmitTrack::Fate::parked: return rdl::TrackState::parked;
        case rdl::EmitTrack::Fate::queued: return rdl::TrackState::on_disk;
        default: return rdl::TrackState::lost;
      }
    };
    p.policy_admits_event = [this](const rdl::RdlEvent&) { return admit; };
    return p;
  }
  std::size_t count(std::string_view type) const {
    std::size_t n = 0;
    for (const auto& e : sent) n += e.event_type == type;
    return n;
  }
};

constexpr std::int64_t kStartMs = 1'735'787'045'000;  // 2025-01-02T03:04:05Z
const std::string kClaudeUsage =
    R"({"type":"assistant","sessionId":"s1","requestId":"req_1","timestamp":"2025-01-02T03:04:05Z",)"
    R"("message":{"id":"msg_1","model":"claude-sonnet-4","stop_reason":"end_turn","content":[{"type":"text"}],)"
    R"("usage":{"input_tokens":1,"output_tokens":2}}})";
const std::string kCodexCount =
    R"({"timestamp":"2025-01-02T03:04:05Z","type":"event_msg","payload":{"type":"token_count",)"
    R"("info":{"last_token_usage":{"input_tokens":100,"output_tokens":7},"total_token_usage":{"total_tokens":107}}}})";

struct Harness {
  FakePipeline pipe;
  EmitPorts ports = pipe.ports();
  Accounts accounts;
  SeenKeys seen;
  rdl::mapping::MappingState mapping;
  std::vector<ParkedRecord> parked;
  bool emit(const std::string& line, UsageTool tool, std::int64_t now_ms, bool from_start = true, bool hook = false) {
    EmitterContext ctx{accounts, now_ms, "dev-1", hook, seen, mapping, ports, parked, {}};
    usage_collector::LineContext lc;
    lc.tool = tool;
    lc.from_start = from_start;
    if (tool == UsageTool::codex_cli) {
      lc.session = "sess";
      lc.model = "gpt-5";
    }
    std::optional<usage::UsageRecord> rec;
    if (tool == UsageTool::claude_code) rec = usage::parse_claude_line(line);
    else {
      usage::CodexState st;
      rec = usage::parse_codex_line(st, line);
    }
    return emit_transcript_session_events(ctx, lc, line, rec);
  }
};

TEST(TranscriptsSeenKeys, OldestKeyGoesFirstAtTheCapacity) {
  SeenKeys s;
  for (int i = 0; i <= 16'384; ++i) ASSERT_TRUE(remember_key(s, "k" + std::to_string(i)));
  EXPECT_EQ(s.size(), 16'384u);
  EXPECT_FALSE(s.contains("k0"));
  EXPECT_TRUE(s.contains("k1"));
  EXPECT_FALSE(remember_key(s, "k16384"));
  EXPECT_TRUE(remember_key(s, "k0"));  // sent again once forgotten
  EXPECT_FALSE(s.contains("k1"));
}

TEST(TranscriptsEmitter, SessionStartWaitsForTheHookGrace) {
  struct Case {
    std::int64_t age_ms;
    bool hook;
    bool from_start;
    std::size_t starts;
  } cases[] = {
      {599'999, true, true, 0}, {600'000, true, true, 1}, {599'999, false, true, 1}, {600'000, true, false, 0},
      {3'024'000'001, false, true, 0},
  };
  for (const auto& c : cases) {
    Harness h;
    h.emit(kClaudeUsage, UsageTool::claude_code, kStartMs + c.age_ms, c.from_start, c.hook);
    EXPECT_EQ(h.pipe.count("ai.session.started"), c.starts) << c.age_ms << " hook " << c.hook;
  }
}

// A record goes one way: with its model-request event (queued, or parked in the side buffer
// and followed from there) or into the hourly ledger, never both.
TEST(TranscriptsEmitter, AQueuedOrParkedModelRequestAccountsForTheRecord) {
  struct Case {
    const char* name;
    Kind outcome;
    bool admit;
    UsageTool tool;
    bool answer;
    bool r_key;
  } cases[] = {
      {"claude queued", Kind::queued, true, UsageTool::claude_code, true, true},
      {"claude parked in the side buffer", Kind::buffered, true, UsageTool::claude_code, true, true},
      {"claude dropped", Kind::dropped, true, UsageTool::claude_code, false, false},
      {"claude not produced", Kind::not_produced, true, UsageTool::claude_code, false, false},
      {"claude not admitted", Kind::queued, false, UsageTool::claude_code, false, false},
      {"codex queued", Kind::queued, true, UsageTool::codex_cli, true, false},
      {"codex parked", Kind::buffered, true, UsageTool::codex_cli, true, false},
  };
  for (const auto& c : cases) {
    Harness h;
    h.pipe.outcome = c.outcome;
    h.pipe.admit = c.admit;
    const std::string& line = c.tool == UsageTool::claude_code ? kClaudeUsage : kCodexCount;
    EXPECT_EQ(h.emit(line, c.tool, kStartMs + 1000, false), c.answer) << c.name;
    std::size_t r_keys = 0;
    const auto rec = c.tool == UsageTool::claude_code ? usage::parse_claude_line(line) : std::nullopt;
    if (rec) r_keys = h.seen.contains("r:" + std::to_string(rec->dedupe_key));
    EXPECT_EQ(r_keys == 1, c.r_key) << c.name;
    EXPECT_EQ(h.pipe.count("ai.model_request.completed"), c.admit ? 1u : 0u) << c.name;
    // A parked event's record is followed, with the account key it would be counted under.
    ASSERT_EQ(h.parked.size(), c.outcome == Kind::buffered ? 1u : 0u) << c.name;
    if (!h.parked.empty()) {
      EXPECT_EQ(h.parked[0].account_key, "unknown");
      EXPECT_EQ(h.parked[0].record.input_tokens, c.tool == UsageTool::claude_code ? 1u : 100u);
    }
  }
}

TEST(TranscriptsEmitter, ReadingAFileAgainSendsNothingTwice) {
  Harness h;
  const std::int64_t now = kStartMs + 3'600'000;
  EXPECT_TRUE(h.emit(kClaudeUsage, UsageTool::claude_code, now));
  const std::size_t sent = h.pipe.sent.size();
  ASSERT_EQ(h.pipe.count("ai.session.started"), 1u);
  EXPECT_TRUE(h.emit(kClaudeUsage, UsageTool::claude_code, now));
  EXPECT_EQ(h.pipe.sent.size(), sent);
  // A Codex file read again sends its model request again.
  EXPECT_TRUE(h.emit(kCodexCount, UsageTool::codex_cli, now));
  EXPECT_TRUE(h.emit(kCodexCount, UsageTool::codex_cli, now));
  EXPECT_EQ(h.pipe.count("ai.model_request.completed"), 3u);
}

TEST(TranscriptsEmitter, OldUsageGoesToTheLedger) {
  Harness h;
  EXPECT_FALSE(h.emit(kClaudeUsage, UsageTool::claude_code, kStartMs + 3'024'000'001, false));
  EXPECT_EQ(h.pipe.count("ai.model_request.completed"), 0u);
  EXPECT_FALSE(h.emit(R"({"type":"user","message":"usage?"})", UsageTool::claude_code, kStartMs));
}

TEST(TranscriptsAccounts, KeysAndEmailsBySlug) {
  Accounts a = {{"chatgpt", "k-desktop", "ann@example.com"}, {"codex-cli", "k-cli", std::nullopt},
                {"codex-cli", "k-cli2", "bob@example.com"}};
  EXPECT_EQ(account_key_for_tool(a, UsageTool::codex), "k-desktop");
  EXPECT_EQ(account_key_for_tool(a, UsageTool::codex_cli), "k-cli");
  EXPECT_EQ(account_key_for_tool(a, UsageTool::claude_code), "unknown");
  EXPECT_EQ(account_email(a, UsageTool::codex, "k-desktop"), "ann@example.com");
  EXPECT_EQ(account_email(a, UsageTool::codex_cli, "k-cli"), std::nullopt);
  EXPECT_EQ(account_email(a, UsageTool::codex_cli, "k-cli2"), "bob@example.com");
  EXPECT_EQ(account_slug(UsageTool::gemini), "gemini-cli");
}

// The list of the emitter's event types holds every type its mapping rules can give: a
// type missing there would let the thread read without the emitter while the policy
// admits that type.
TEST(TranscriptsEmitter, EmittedTypesCoverItsMappingRules) {
  const std::set<std::string> rules = {
      "cc.transcript.tool_use",         "cc.transcript.tool_result",      "cc.transcript.model_request",
      "codex.rollout.function_call",    "codex.rollout.function_call_output", "codex.rollout.token_count",
      "codex.rollout.token_usage_record", "gemini.transcript.header",     "gemini.transcript.tool_call",
      "gemini.transcript.model_request",
  };
  const auto& doc = rdl::mapping::load_doc();
  const auto listed = [](const std::string& type) {
    return std::find(std::begin(kEmittedEventTypes), std::end(kEmittedEventTypes), type) != std::end(kEmittedEventTypes);
  };
  std::set<std::string> found;
  for (const auto& [runtime, source] : doc.at("transcripts").items()) {
    for (const auto& rule : source.at("rules")) {
      if (!rules.contains(rule.at("id").get<std::string>())) continue;
      found.insert(rule.at("id").get<std::string>());
      const auto& type = rule.at("event_type");
      std::vector<std::string> types;
      if (type.is_string()) {
        types.push_back(type.get<std::string>());
      } else {
        for (const auto& [value, name] : doc.at("valueMaps").at(type.at("map").get<std::string>()).items())
          types.push_back(name.get<std::string>());
      }
      for (const auto& t : types) EXPECT_TRUE(listed(t)) << rule.at("id") << " gives " << t;
    }
  }
  EXPECT_EQ(found, rules);
  EXPECT_TRUE(listed("ai.session.started"));  // the session lines' own events
}

// Below level activity the policy admits none of the emitter's types, and the emitter
// counts as sending nothing; a single admitted type is enough for it to be used.
TEST(TranscriptsEmitter, MaySendOnlyWhenThePolicyMayAdmitOneOfItsTypes) {
  EmitPorts ports;
  EXPECT_TRUE(emitter_may_send(ports));  // no pre-check: it may
  for (std::uint8_t level = 0; level <= 4; ++level) {
    rdl::RedactionPolicy policy;
    policy.level = level;
    ports.policy_may_admit_type = [&](std::string_view t) { return rdl::producer::policy_may_admit_type(policy, t); };
    EXPECT_EQ(emitter_may_send(ports), level >= 4) << int(level);
    policy.blocked_categories = {"model_requests", "tool_calls"};
    EXPECT_EQ(emitter_may_send(ports), level >= 4) << int(level);  // the session types remain
    policy.blocked_categories.insert("agent_activity");
    EXPECT_FALSE(emitter_may_send(ports)) << int(level);
  }
}

}  // namespace
}  // namespace transcripts
