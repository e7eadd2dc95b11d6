#include "app/observe/hooks_ffi/sensor_context.h"

#include "app/observe/hooks_ffi/apps_port_testing.h"

#include <gtest/gtest.h>

#include "app/observe/hooks_ffi/hooks_ffi.h"
#include "core/catalog/index.h"
#include "core/logging/logging.h"

namespace hooks_ffi {
namespace {

using legacy_policy::LegacyPolicyState;

LegacyPolicyState policy(std::uint8_t mode, std::uint8_t level) {
  LegacyPolicyState p;
  p.paused = 0;
  p.mode = mode;
  p.level = level;
  return p;
}

// A port that records what the sink asked and answers from the test's settings.
class RecordingPort final : public AppsPort {
 public:
  std::vector<std::string> calls;
  std::vector<ingest::IngestRecord> seen_records;
  LaunchOutcome launch;
  bool rows = true;

  std::optional<AiAppRow> seen_entry(const catalog::CatalogIndex&, const AppReport& a) override {
    calls.push_back("seen_entry " + std::string(a.bundle_id));
    if (!rows) return std::nullopt;
    return AiAppRow{std::string(a.bundle_id), a.team_id, true};
  }
  std::optional<AiAppRow> running_entry(const catalog::CatalogIndex&, const AppReport& a, bool) override {
    calls.push_back("running_entry " + std::string(a.bundle_id));
    if (!rows) return std::nullopt;
    return AiAppRow{std::string(a.bundle_id), a.team_id, true};
  }
  void mark_running(const AiAppRow& r) override { calls.push_back("mark_running " + r.bundle_id); }
  void mark_stopped(std::string_view b) override { calls.push_back("mark_stopped " + std::string(b)); }
  void log_ai_apps_summary() override { calls.push_back("summary"); }
  std::vector<ingest::IngestRecord> on_seen(const std::optional<AiAppRow>&, std::int64_t) override {
    return seen_records;
  }
  LaunchOutcome on_launch(const catalog::CatalogIndex&, const AppReport&, const LegacyPolicyState&,
                          std::int64_t) override {
    return launch;
  }
  void carry_out(EnforcementDecision d, const AppReport& a) override {
    calls.push_back("carry_out " + std::string(decision_name(d)) + " " + std::string(a.bundle_id));
  }
};

ingest::IngestRecord discovery(const std::string& bundle) {
  ingest::IngestRecord r;
  r.type = ingest::IngestEventType::discovery;
  r.bundle_id = bundle;
  r.metadata = base::Json::object();
  r.occurred_at = 1;
  return r;
}

// The sink over the embedded catalogue, a watcher that captures its events, a recording or
// stand-in port, a settable policy and the queued records.
struct Rig {
  base::FakeClock clock{1'700'000'000'000};
  std::vector<rdl::RdlEvent> events;
  os_activity::OsActivity activity{os_activity::Ports{
      [this](rdl::RdlEvent e) {
        events.push_back(std::move(e));
        return rdl::EmitOutcome::queued("id", 1, 1);
      },
      [] { return true; }, [] { return std::optional<std::string>("dev"); }, nullptr, nullptr, nullptr, nullptr,
      nullptr},
                                   &clock};
  std::shared_ptr<RecordingPort> port = std::make_shared<RecordingPort>();
  LegacyPolicyState current = policy(legacy_policy::monitor, 4);
  bool initial = false;
  std::vector<ingest::IngestRecord> queued;
  std::shared_ptr<logging::CapturingSink> sink = std::make_shared<logging::CapturingSink>();
  std::unique_ptr<SensorContext> ctx;

  explicit Rig(bool stand_in = false) {
    logging::Config config = logging::agent_config();
    config.max_level = logging::Level::Debug;
    logging::install(sink, config);
    SinkPorts p;
    p.activity = &activity;
    p.apps = stand_in ? testing::catalogue_only_apps_port() : std::static_pointer_cast<AppsPort>(port);
    p.policy = [this] { return current; };
    p.push_records = [this](std::vector<ingest::IngestRecord> r) {
      for (auto& x : r) queued.push_back(std::move(x));
    };
    p.initial_sweep = [this] { return initial; };
    p.clock = &clock;
    ctx = std::make_unique<SensorContext>(catalog::load_embedded_index(), p);
  }
  ~Rig() { logging::uninstall(); }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.event_type);
    return out;
  }
  std::vector<std::string> lines(std::string_view target = kLogTarget) const {
    std::vector<std::string> out;
    for (const auto& e : sink->entries())
      if (e.target == target) out.push_back(e.line.substr(e.line.find("] ", e.line.rfind("][")) + 2));
    return out;
  }
};

using Lines = std::vector<std::string>;

TEST(SensorSink, CallbacksBeforeInitHaveNoEffect) {
  ASSERT_EQ(context(), nullptr);
  tarvik_hooks_ffi_on_app_event(1, "cursor", nullptr, 10);
  tarvik_hooks_ffi_on_clipboard_change(3, "cursor", nullptr);
  tarvik_hooks_ffi_on_foreground_change("cursor", nullptr);
  EXPECT_EQ(is_catalogued_app("cursor", std::nullopt), std::nullopt);
  EXPECT_EQ(catalog_snapshot(), std::nullopt);
  EXPECT_EQ(policy_levels(), LegacyPolicyState{});
  EXPECT_EQ(policy_levels().mode, legacy_policy::not_enrolled);
}

TEST(SensorSink, IgnoredReports) {
  struct Case {
    const char* name;
    std::uint32_t kind;
    const char* bundle;
    std::uint32_t pid;
  };
  const Case cases[] = {
      {"kind 0", 0, "cursor", 10}, {"kind 5", 5, "cursor", 10}, {"null bundle id", 1, nullptr, 10},
      {"pid 2^31", 1, "cursor", 0x8000'0000u}, {"pid 2^32-1", 3, "cursor", 0xFFFF'FFFFu},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.ctx->on_app_event(c.kind, c.bundle, nullptr, c.pid);
    EXPECT_TRUE(rig.port->calls.empty()) << c.name;
    EXPECT_TRUE(rig.lines().empty()) << c.name;
  }
}

TEST(SensorSink, LaunchesAndExits) {
  Rig stand_in(true);
  stand_in.ctx->on_app_event(1, "notes", nullptr, 10);  // unknown to the catalogue
  stand_in.ctx->on_app_event(2, "notes", nullptr, 10);
  EXPECT_EQ(stand_in.lines(), (Lines{"launch notes → action=None, 0 discovery event(s)"}));
  EXPECT_TRUE(stand_in.events.empty());
  EXPECT_TRUE(stand_in.queued.empty());

  stand_in.ctx->on_app_event(1, "cursor", nullptr, 11);
  stand_in.clock.advance_ms(4000);
  stand_in.ctx->on_app_event(2, "cursor", nullptr, 11);
  EXPECT_EQ(stand_in.types(), (std::vector<std::string>{"os.app.launched", "os.app.quit"}));
  EXPECT_EQ(stand_in.events[0].attributes.at("morvenet.app.slug"), "cursor");
  EXPECT_EQ(stand_in.events[1].attributes.at("morvenet.app.duration_ms"), 4000);

  // During the initial sweep the app is entered without a launch event.
  Rig first(true);
  first.initial = true;
  first.ctx->on_app_event(1, "cursor", nullptr, 12);
  first.initial = false;
  first.ctx->on_app_event(2, "cursor", nullptr, 12);
  EXPECT_EQ(first.types(), (std::vector<std::string>{"os.app.quit"}));
  EXPECT_FALSE(first.events[0].attributes.contains("morvenet.app.duration_ms"));
}

TEST(SensorSink, WhatThePortIsAsked) {
  Rig rig;
  rig.port->launch.decision = EnforcementDecision::warn;
  rig.port->launch.records = {discovery("cursor")};
  rig.ctx->on_app_event(1, "cursor", nullptr, 11);
  rig.ctx->on_app_event(2, "notes", nullptr, 12);  // unknown: no quit event, still marked stopped
  rig.port->seen_records = {discovery("claude"), discovery("claude")};
  rig.ctx->on_app_event(3, "claude", "Anthropic, PBC", 13);
  rig.ctx->on_app_event(4, "claude", "Anthropic, PBC", 13);
  EXPECT_EQ(rig.port->calls, (Lines{"running_entry cursor", "mark_running cursor", "summary", "carry_out Warn cursor",
                                    "mark_stopped notes", "summary", "seen_entry claude", "mark_running claude",
                                    "summary", "mark_stopped claude", "summary"}));
  EXPECT_EQ(rig.lines(), (Lines{"launch cursor → action=Warn, 1 discovery event(s)",
                                "background claude → 2 discovery event(s)", "background claude → 0 discovery event(s)"}));
  EXPECT_EQ(rig.queued.size(), 3u);
  EXPECT_EQ(rig.types(), (std::vector<std::string>{"os.app.launched"}));
}

TEST(SensorSink, SeenAppsWithTheStandIn) {
  Rig rig(true);
  rig.ctx->on_app_event(3, "cursor", nullptr, 20);
  rig.ctx->on_app_event(3, "\xff" "bad", nullptr, 21);  // not UTF-8: converted
  EXPECT_EQ(rig.lines(), (Lines{"background cursor → 0 discovery event(s)",
                                "background \xef\xbf\xbd" "bad → 0 discovery event(s)"}));
}

TEST(SensorSink, RecordsAreFilteredByTheCollectionLevel) {
  struct Case {
    const char* name;
    LegacyPolicyState policy;
    std::size_t queued;
    bool debug_line;
  };
  const Case cases[] = {
      {"unenrolled: level 0 whatever the record holds", policy(legacy_policy::not_enrolled, 4), 1, true},
      {"level 1 keeps discovery", policy(legacy_policy::monitor, 1), 2, true},
      {"level 2 keeps discovery, drops clipboard-risk", policy(legacy_policy::warn, 2), 2, true},
      {"level 3 keeps all", policy(legacy_policy::strict, 3), 3, false},
  };
  for (const Case& c : cases) {
    Rig rig;
    ingest::IngestRecord clip;
    clip.type = ingest::IngestEventType::clipboard_risk;
    ingest::IngestRecord deter;
    deter.type = ingest::IngestEventType::deter_failed;
    rig.ctx->queue_sensor_events(c.policy, {discovery("a"), clip, deter});
    EXPECT_EQ(rig.queued.size(), c.queued) << c.name;
    EXPECT_EQ(rig.sink->contains("legacy event(s) above the collection level not queued"), c.debug_line) << c.name;
  }
}

TEST(SensorSink, ClipboardFlows) {
  Rig rig(true);
  rig.current = policy(legacy_policy::monitor, 3);
  // A copy with no app in front records a pending change but no signal...
  rig.ctx->on_clipboard_change(5, nullptr, nullptr);
  EXPECT_TRUE(rig.queued.empty());
  EXPECT_TRUE(rig.ctx->clipboard_tracker().pending);
  // ...a switch to a non-AI app tells the recorder that none is in front, with no record...
  rig.ctx->on_foreground_change("editor", nullptr);
  EXPECT_EQ(rig.activity.state_copy().frontmost_bundle_id, std::nullopt);
  EXPECT_TRUE(rig.queued.empty());
  // ...and a switch to an AI app within 15 s is a paste into it.
  rig.clock.advance_ms(10'000);
  rig.ctx->on_foreground_change("cursor", nullptr);
  EXPECT_EQ(rig.activity.state_copy().frontmost_bundle_id, "cursor");
  ASSERT_EQ(rig.queued.size(), 1u);
  EXPECT_EQ(base::dump_compact(sensor_record_json(rig.queued[0])),
            R"({"bundle_id":"cursor","metadata":{"ai_bundle_id":"cursor","change_seq":5,)"
            R"("direction":"clipboard-then-ai-foreground"},"occurred_at":1700000010,"type":"clipboard-risk"})");
  EXPECT_TRUE(rig.queued[0].rdl_sent);
  ASSERT_EQ(rig.types(), (std::vector<std::string>{"os.clipboard.risk"}));
  EXPECT_EQ(rig.events[0].attributes.at("morvenet.clipboard.direction"), "paste_into_ai_app");
  EXPECT_EQ(rig.events[0].attributes.at("morvenet.app.slug"), "cursor");
  EXPECT_EQ(rig.lines().back(), "clipboard-risk (warn=false): clipboard-then-ai-foreground");

  // A copy while an AI app is in front.
  rig.ctx->on_clipboard_change(6, "cursor", nullptr);
  ASSERT_EQ(rig.queued.size(), 2u);
  EXPECT_EQ(rig.queued[1].metadata->at("direction"), "copied-from-ai");
  EXPECT_EQ(rig.events.back().attributes.at("morvenet.clipboard.direction"), "copy_from_ai_app");
  EXPECT_EQ(rig.lines().back(), "clipboard-risk (warn=false): copied-from-ai path");
}

TEST(SensorSink, UnenrolledClipboardStepsMakeNoSignals) {
  Rig rig(true);
  rig.current = policy(legacy_policy::not_enrolled, 4);
  rig.ctx->on_clipboard_change(5, "cursor", nullptr);
  rig.ctx->on_foreground_change("cursor", nullptr);
  EXPECT_TRUE(rig.queued.empty());
  EXPECT_TRUE(rig.events.empty());
  // The change still counts once the device is enrolled.
  rig.current = policy(legacy_policy::monitor, 3);
  rig.clock.advance_ms(5000);
  rig.ctx->on_foreground_change("cursor", nullptr);
  EXPECT_EQ(rig.queued.size(), 1u);
}

TEST(SensorSink, CatalogueQueries) {
  Rig rig(true);
  EXPECT_EQ(rig.ctx->is_catalogued_app("cursor", std::nullopt), "cursor");
  EXPECT_EQ(rig.ctx->is_catalogued_app("Claude", "Anthropic, PBC"), "Claude");
  EXPECT_EQ(rig.ctx->is_catalogued_app("Claude", std::nullopt), "Claude");  // partial
  EXPECT_EQ(rig.ctx->is_catalogued_app("bash", std::nullopt), std::nullopt);
  EXPECT_FALSE(rig.ctx->catalog_snapshot().rows.empty());
}

}  // namespace
}  // namespace hooks_ffi
