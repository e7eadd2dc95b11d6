// The sink with the real AI-apps port: rows, the summary line, discovery, the decision
// and the deter path, with the termination, the dialog and the clock as fakes (the real
// termination has its own tests in enforcement_test.cpp).
#include "app/observe/hooks_ffi/ai_apps_port.h"

#include <gtest/gtest.h>

#include "app/observe/hooks_ffi/ai_apps_entry.h"
#include "app/observe/hooks_ffi/sensor_context.h"
#include "core/logging/logging.h"

namespace hooks_ffi {
namespace {

using legacy_policy::LegacyPolicyState;

LegacyPolicyState policy(std::uint8_t mode, bool inactive = false) {
  LegacyPolicyState p;
  p.paused = inactive ? 1 : 0;
  p.mode = mode;
  p.level = 1;  // "apps": discovery records pass the level filter
  return p;
}

// cursor (an AI app), notes (capable) and a Windows-style row for partial matches.
catalog::CatalogIndex fixture() {
  auto ix = catalog::build_index(R"({"apps":[
    {"slug":"cursor","display_name":"Cursor","vendor":"Anysphere","windows_publishers":["Anysphere Inc"],
     "windows_product_names":["Cursor"],"linux_executables":["cursor"]},
    {"slug":"notes","display_name":"Notes AI","vendor":"Notes Co","ai_capability":"capable",
     "linux_executables":["notes"]}]})");
  EXPECT_TRUE(ix);
  return *ix;
}

struct Rig {
  base::FakeClock clock{1'700'000'000'000};
  LegacyPolicyState current = policy(legacy_policy::strict);
  std::vector<ingest::IngestRecord> queued;  // through the sink's level filter
  std::vector<ingest::IngestRecord> pushed;  // deter records, directly
  std::vector<std::string> dialogs;          // "<bundle> <mode>"
  std::vector<std::int32_t> terminated;
  bool ends = false;
  std::shared_ptr<logging::CapturingSink> sink = std::make_shared<logging::CapturingSink>();
  std::shared_ptr<AiAppsPort> port;
  std::unique_ptr<SensorContext> ctx;

  Rig() {
    logging::install(sink, logging::agent_config());
    EnforcementPorts e;
    e.terminate = [this](std::int32_t pid) {
      terminated.push_back(pid);
      return ends;
    };
    e.dialog = [this](std::string_view b, std::string_view m) { dialogs.push_back(std::string(b) + " " + std::string(m)); };
    e.push_records = [this](std::vector<ingest::IngestRecord> r) {
      for (auto& x : r) pushed.push_back(std::move(x));
    };
    e.clock = &clock;
    port = make_ai_apps_port(e);
    SinkPorts p;
    p.apps = port;
    p.policy = [this] { return current; };
    p.push_records = [this](std::vector<ingest::IngestRecord> r) {
      for (auto& x : r) queued.push_back(std::move(x));
    };
    p.clock = &clock;
    ctx = std::make_unique<SensorContext>(fixture(), p);
  }
  ~Rig() { logging::uninstall(); }
  void launch(const char* bundle, const char* team = nullptr, std::uint32_t pid = 4242) {
    ctx->on_app_event(1, bundle, team, pid);
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& e : sink->entries())
      if (e.target == kLogTarget) out.push_back(e.line.substr(e.line.find("] ", e.line.rfind("][")) + 2));
    return out;
  }
  std::vector<std::string> pushed_types() const {
    std::vector<std::string> out;
    for (const auto& r : pushed) out.push_back(std::string(ingest::type_word(r.type)));
    return out;
  }
};

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(EnforcementPath, DecisionsByPolicyAndMatch) {
  struct Case {
    const char* name;
    LegacyPolicyState policy;
    const char* bundle;
    const char* team;
    std::vector<std::string> dialogs;
    std::size_t terminations;
    const char* discovery;  // classification of the queued record; null: none
  };
  const Case cases[] = {
      {"monitor", policy(legacy_policy::monitor), "cursor", nullptr, {}, 0, "catalogued"},
      {"warn: dialog only", policy(legacy_policy::warn), "cursor", nullptr, {"cursor warn"}, 0, "catalogued"},
      {"strict: ended, then the dialog", policy(legacy_policy::strict), "cursor", nullptr, {"cursor deter"}, 1,
       "catalogued"},
      {"capable app in strict mode", policy(legacy_policy::strict), "notes", nullptr, {}, 0, "catalogued"},
      {"partial match in strict mode", policy(legacy_policy::strict), "Cursor", "Someone", {"Cursor deter"}, 1,
       "suspected"},
      {"enrolled, no policy yet: warned, no record while inactive",
       policy(legacy_policy::enrolled_no_policy_yet, true), "cursor", nullptr, {"cursor warn"}, 0, nullptr},
      {"strict but inactive: ended, no record", policy(legacy_policy::strict, true), "cursor", nullptr,
       {"cursor deter"}, 1, nullptr},
      {"unenrolled", policy(legacy_policy::not_enrolled, true), "cursor", nullptr, {}, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.current = c.policy;
    rig.ends = true;
    rig.launch(c.bundle, c.team);
    EXPECT_EQ(rig.dialogs, c.dialogs);
    EXPECT_EQ(rig.terminated.size(), c.terminations);
    if (c.discovery) {
      ASSERT_EQ(rig.queued.size(), 1u);
      EXPECT_EQ(rig.queued[0].metadata->at("classification"), c.discovery);
    } else {
      EXPECT_TRUE(rig.queued.empty());
    }
    if (c.terminations == 0) {
      EXPECT_TRUE(rig.port->tracker().entries.empty()) << "the tracker is only touched by a deter";
    } else {
      EXPECT_EQ(rig.pushed_types(), (std::vector<std::string>{"deter-succeeded"}));
    }
  }
}

TEST(EnforcementPath, RepeatedFailuresExhaustAndThenOnlyShowTheDialog) {
  Rig rig;
  rig.ends = false;
  for (int i = 0; i < 4; ++i) {
    rig.launch("cursor", nullptr, 100 + i);
    rig.clock.advance_ms(5'000);
  }
  EXPECT_EQ(rig.pushed_types(), (std::vector<std::string>{"deter-failed", "deter-failed", "deter-failed",
                                                           "deter-exhausted"}));
  EXPECT_EQ(rig.pushed[0].metadata, (base::Json{{"bundle_id", "cursor"}, {"reason", "still-running"}}));
  EXPECT_EQ(rig.terminated, (std::vector<std::int32_t>{100, 101, 102})) << "no termination once exhausted";
  EXPECT_EQ(rig.dialogs.size(), 4u);
  const auto lines = rig.lines();
  EXPECT_TRUE(has_line(lines, "deter cursor → DeterFailed"));
  EXPECT_TRUE(has_line(lines, "deter cursor → DeterExhausted"));
  EXPECT_TRUE(has_line(lines, "deter cursor → exhausted (backoff; dialog only)"));
}

TEST(AiAppsSummary, LoggedOncePerChange) {
  Rig rig;
  rig.current = policy(legacy_policy::not_enrolled, true);
  rig.launch("cursor");
  rig.ctx->on_app_event(3, "cursor", nullptr, 4242);  // the same row again: same summary
  rig.ctx->on_app_event(4, "cursor", nullptr, 4242);
  std::vector<std::string> summaries;
  for (const auto& l : rig.lines())
    if (l.starts_with("ai apps:")) summaries.push_back(l);
  EXPECT_EQ(summaries, (std::vector<std::string>{"ai apps: 1 row(s) | Cursor = catalogued running app",
                                                  "ai apps: 0 row(s)"}));
}

TEST(AiAppsSummary, SeenSuspectedAppIsNotMarkedButALaunchedOneIs) {
  Rig rig;
  rig.current = policy(legacy_policy::monitor);
  rig.ctx->on_app_event(3, "Cursor", "Someone", 7);
  EXPECT_TRUE(ai_apps_summary(*rig.ctx).empty());
  EXPECT_TRUE(rig.queued.empty());
  rig.launch("Cursor", "Someone", 7);
  const auto rows = ai_apps_summary(*rig.ctx);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].classification, cli_detect::Classification::suspected);
}

TEST(AiAppsSummary, CliRowsMergeAndInstalledSweepReportsTheUnsupportedSensorOnce) {
  Rig rig;
  ai_apps::AiAppRow cli;
  cli.bundle_id = "cli:claude-code";
  cli.display_name = "Claude Code";
  cli.cli_binary = "claude";
  merge_cli_detections(*rig.ctx, {cli}, {});
  ASSERT_EQ(ai_apps_summary(*rig.ctx).size(), 1u);
  installed_app_sweep(*rig.ctx, not_supported_installed_apps());
  installed_app_sweep(*rig.ctx, not_supported_installed_apps());
  const auto lines = rig.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "platform: sensor `installed_apps` is not supported here"), 1);
  EXPECT_TRUE(has_line(lines, "installed-app sweep: 0 app(s), 0 AI app(s)"));
  EXPECT_TRUE(has_line(lines, "ai apps: 1 row(s) | Claude Code = catalogued installed cli"));
  installed_app_sweep(*rig.ctx, [] {
    return std::expected<std::vector<ai_apps::AppIdentity>, SensorNotSupported>(
        std::vector<ai_apps::AppIdentity>{{"cursor", std::nullopt, "Cursor"}, {"bash", std::nullopt, "Bash"}});
  });
  EXPECT_TRUE(has_line(rig.lines(), "installed-app sweep: 2 app(s), 1 AI app(s)"));
  EXPECT_EQ(ai_apps_summary(*rig.ctx).size(), 2u);
}

// What the status views list: one row per tool or app, its installed and running facts
// together: two command-line tools found installed and running, a third only installed,
// and an app installed through a desktop entry (named "Cursor", its program cursor) whose
// process runs.
TEST(AiAppsSummary, EachToolAndAppIsOneRow) {
  Rig rig;
  rig.current = policy(legacy_policy::monitor);
  auto cli = [](std::string slug, std::string name, std::string binary) {
    ai_apps::AiAppRow r;
    r.bundle_id = "cli:" + slug;
    r.display_name = std::move(name);
    r.cli_binary = std::move(binary);
    return r;
  };
  const auto codex = cli("codex-cli", "Codex CLI", "codex");
  const auto gemini = cli("gemini-cli", "Gemini CLI", "gemini");
  merge_cli_detections(*rig.ctx, {codex, gemini, cli("copilot-cli", "Copilot CLI", "copilot")}, {codex, gemini});
  installed_app_sweep(*rig.ctx, [] {
    return std::expected<std::vector<ai_apps::AppIdentity>, SensorNotSupported>(
        std::vector<ai_apps::AppIdentity>{{"Cursor", std::nullopt, "Cursor", "cursor"}});
  });
  rig.launch("cursor", nullptr, 7);
  std::vector<std::string> got;
  for (const auto& r : ai_apps_summary(*rig.ctx))
    got.push_back(r.bundle_id + (r.running ? " running" : " installed"));
  EXPECT_EQ(got, (std::vector<std::string>{"cli:codex-cli running", "cli:copilot-cli installed", "cursor running",
                                           "cli:gemini-cli running"}));
  EXPECT_TRUE(has_line(rig.lines(), "ai apps: 4 row(s) | Codex CLI = catalogued running cli | Copilot CLI = "
                                    "catalogued installed cli | Cursor = catalogued running app | Gemini CLI = "
                                    "catalogued running cli"));
}

TEST(AppDiscovery, RunningAppsAnnouncedWhenThePolicyBecomesActive) {
  Rig rig;
  rig.current = policy(legacy_policy::not_enrolled, true);
  rig.launch("cursor", nullptr, 1);
  rig.launch("notes", nullptr, 2);
  ASSERT_TRUE(rig.queued.empty());
  legacy_policy::SensorPolicy record(&rig.clock);
  record.create(false);
  record.set_discovery([&](bool was_active, const LegacyPolicyState& r, std::optional<std::int64_t> now) {
    announce_running_apps(*rig.ctx, was_active, r, now);
  });
  record.apply_enrollment("monitor", "apps", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_EQ(rig.queued.size(), 2u);
  EXPECT_EQ(*rig.queued[0].bundle_id, "cursor");
  EXPECT_EQ(*rig.queued[1].bundle_id, "notes");
  record.apply_answer("active", false, "monitor", "apps", std::nullopt, std::nullopt);
  EXPECT_EQ(rig.queued.size(), 2u) << "a later active answer announces nothing";
}

}  // namespace
}  // namespace hooks_ffi
