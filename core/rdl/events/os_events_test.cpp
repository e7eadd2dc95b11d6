#include "core/rdl/events/os_events.h"

#include <gtest/gtest.h>

#include "core/rdl/events/skill_events.h"

namespace rdl::os_events {
namespace {

RunningProcess proc(std::uint32_t pid, std::uint64_t start, std::string name = "claude") {
  RunningProcess p;
  p.executable_name = std::move(name);
  p.pid = pid;
  p.start_time = start;
  p.parent_pid = 1;
  return p;
}

TEST(ProcessDiff, FirstPassReportsNothingThenOnlyDifferences) {
  ProcessTable table;
  EXPECT_TRUE(sample_activity(table, {proc(10, 100), proc(11, 100)}).empty());
  EXPECT_TRUE(table.has_previous);
  // Pid 10 exited and its pid was reused by a new process within one pass.
  auto rows = sample_activity(table, {proc(10, 200, "codex"), proc(11, 100), proc(5, 300)});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].kind, ProcessChangeKind::started);
  EXPECT_EQ(rows[0].process.pid, 5u);
  EXPECT_EQ(rows[1].kind, ProcessChangeKind::started);
  EXPECT_EQ(rows[1].process.executable_name, "codex");
  EXPECT_EQ(rows[2].kind, ProcessChangeKind::exited);
  EXPECT_EQ(rows[2].process.pid, 10u);
  EXPECT_EQ(rows[2].process.executable_name, "claude");  // as recorded when last seen
  EXPECT_TRUE(sample_activity(table, {proc(10, 200), proc(11, 100), proc(5, 300)}).empty());
}

TEST(ProcessDiff, CapsInputAndOutput) {
  ProcessTable table;
  sample_activity(table, {});
  std::vector<RunningProcess> many;
  for (std::uint32_t pid = 300; pid > 150; --pid) many.push_back(proc(pid, 1));  // 150 processes
  auto rows = sample_activity(table, many);
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows.front().process.pid, 151u);
  EXPECT_EQ(rows.back().process.pid, 250u);
  // The 50 not reported are never reported as started.
  EXPECT_TRUE(sample_activity(table, many).empty());

  ProcessTable big;
  std::vector<RunningProcess> list;
  for (std::uint32_t pid = 1; pid <= 300; ++pid) list.push_back(proc(pid, 1));
  sample_activity(big, list);
  EXPECT_EQ(big.processes.size(), 256u);
}

TEST(ProcessEvent, Attributes) {
  RunningProcess p = proc(4000000000u, 1700000000);
  p.parent_pid = 7;
  ProcessChange started{ProcessChangeKind::started, p};
  RdlEvent ev = build_process_event(started, 42);
  EXPECT_EQ(ev.event_type, "os.process.started");
  EXPECT_EQ(ev.collector, "libproc");
  EXPECT_EQ(ev.occurred_at_ms, 42);
  EXPECT_EQ(ev.attributes.at("morvenet.process.start_time"), "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(ev.attributes.at("process.pid"), static_cast<std::int32_t>(4000000000u));
  EXPECT_EQ(ev.attributes.at("process.parent_pid"), 7);
  EXPECT_FALSE(ev.attributes.contains("morvenet.process.parent_executable"));
  EXPECT_FALSE(ev.quality.salt);

  p.parent_executable = "zsh";
  p.args_hash = "abc";
  p.salt_origin = 1;
  ev = build_process_event({ProcessChangeKind::exited, p}, 1);
  EXPECT_EQ(ev.event_type, "os.process.exited");
  EXPECT_EQ(ev.attributes.at("morvenet.process.parent_executable"), "zsh");
  EXPECT_EQ(ev.attributes.at("morvenet.process.args_hash"), "abc");
  EXPECT_EQ(ev.quality.salt, "org");
  p.salt_origin = 7;
  EXPECT_EQ(build_process_event({ProcessChangeKind::exited, p}, 1).quality.salt, "device");
}

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kH10 = 1741082400000;  // 2025-03-04T10:00:00Z

TEST(Activity, SamplesSplitAtHoursAndCapAt90Seconds) {
  ActivityState state;
  add_activity_sample(state, kH10 - 30'000, 0, false, true, "app.a");  // first sample: nothing counted
  EXPECT_TRUE(state.hours.empty());
  add_activity_sample(state, kH10 + 20'000, 0, false, true, "app.a");
  EXPECT_EQ(state.hours.at(kH10 - kHour).active_ms, 30'000);
  EXPECT_EQ(state.hours.at(kH10).active_ms, 20'000);
  EXPECT_EQ(state.hours.at(kH10).app_focus_ms.at("app.a"), 20'000);
  add_activity_sample(state, kH10 + 20'000 + 500'000, 0, false, true, std::nullopt);  // at most 90 s
  EXPECT_EQ(state.hours.at(kH10).active_ms, 110'000);
  add_activity_sample(state, kH10 + 600'000, 300, false, true, "app.a");  // idle
  EXPECT_EQ(state.hours.at(kH10).idle_ms, 80'000);
  add_activity_sample(state, kH10 + 610'000, 0, true, true, "app.a");  // locked
  add_activity_sample(state, kH10 + 620'000, 0, false, false, "app.a");  // not the console session
  EXPECT_EQ(state.hours.at(kH10).locked_ms, 20'000);
  EXPECT_EQ(state.hours.at(kH10).app_focus_ms.at("app.a"), 20'000);
  add_activity_sample(state, kH10 + 100, 0, false, true, "app.a");  // clock went back: nothing, time kept
  EXPECT_EQ(state.previous_sample_ms, kH10 + 100);
  EXPECT_TRUE(state.hours.at(kH10).dirty);
}

TEST(Activity, MinutesRounding) {
  EXPECT_DOUBLE_EQ(minutes_of(90'000), 1.5);
  EXPECT_DOUBLE_EQ(minutes_of(300), 0.01);
  EXPECT_DOUBLE_EQ(minutes_of(200), 0.0);
  EXPECT_DOUBLE_EQ(minutes_of(6'000), 0.1);
}

TEST(Activity, HourlyAggregates) {
  ActivityHours hours;
  ActivityHour& h = hours[kH10];
  h.active_ms = 3'000;
  h.idle_ms = 3'000;
  h.app_focus_ms = {{"app.b", 6'000}, {"app.a", 5'999}, {"app.c", 7'000}};
  h.dirty = true;
  h.last_emitted_ms = kH10 + 60'000;
  const SlugResolver resolver = [](std::string_view key) -> std::optional<std::string> {
    if (key == "app.b") return "slug-b";
    return std::nullopt;
  };
  // Current hour built 10 minutes ago: nothing without force.
  const std::int64_t now = kH10 + 660'000;
  EXPECT_TRUE(build_activity_events(hours, now, false, "dev", resolver).empty());
  auto events = build_activity_events(hours, now, true, "dev", resolver);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].event_type, "os.session.activity");
  EXPECT_EQ(events[0].collector, "quartz-session");
  EXPECT_EQ(events[0].attributes.at("morvenet.usage.bucket_start"), "2025-03-04T10:00:00.000Z");
  EXPECT_EQ(events[0].attributes.at("morvenet.os.active_minutes"), 0.05);
  EXPECT_EQ(events[0].dedupe_key, "dev|2025-03-04T10:00:00Z");
  EXPECT_TRUE(events[0].id_from_dedupe_key);
  EXPECT_EQ(events[1].event_type, "os.app.frontmost");
  EXPECT_EQ(events[1].collector, "nsworkspace");
  EXPECT_EQ(events[1].attributes.at("morvenet.app.bundle_id"), "app.b");
  EXPECT_EQ(events[1].attributes.at("morvenet.app.focus_minutes"), 0.1);
  EXPECT_EQ(events[1].attributes.at("morvenet.app.slug"), "slug-b");
  EXPECT_EQ(events[1].dedupe_key, "dev|app.b|2025-03-04T10:00:00Z");
  EXPECT_FALSE(events[2].attributes.contains("morvenet.app.slug"));
  EXPECT_FALSE(hours.at(kH10).dirty);
  EXPECT_EQ(hours.at(kH10).last_emitted_ms, now);
  EXPECT_EQ(hours.at(kH10).app_focus_ms.at("app.a"), 5'999);  // kept

  // Not dirty: nothing even forced. Dirty again and 15 minutes later: built without force,
  // with the same keys.
  EXPECT_TRUE(build_activity_events(hours, now + 1, true, "dev", resolver).empty());
  hours.at(kH10).dirty = true;
  auto again = build_activity_events(hours, now + 900'000 - 1, false, "dev", resolver);
  EXPECT_TRUE(again.empty());
  again = build_activity_events(hours, now + 900'000, false, "dev", resolver);
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0].dedupe_key, events[0].dedupe_key);
  EXPECT_EQ(again[0].natural_key, events[0].natural_key);
  EXPECT_EQ(*again[0].natural_key, std::vector<std::string>{*events[0].dedupe_key});

  // 5,999 ms in total gives no session event; complete hours are removed, built or not.
  ActivityHours two;
  two[kH10].active_ms = 3'000;
  two[kH10].idle_ms = 2'999;
  two[kH10].dirty = true;
  two[kH10 + kHour].active_ms = 10'000;  // complete, not dirty
  auto out = build_activity_events(two, kH10 + 2 * kHour, false, "dev", resolver);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(two.empty());
  two[kH10].idle_ms = 3'000;
  two[kH10].active_ms = 3'000;
  two[kH10].dirty = true;
  out = build_activity_events(two, kH10 + 2 * kHour, false, "dev", resolver);
  EXPECT_EQ(out.size(), 1u);
}

TEST(AppEvents, QuitClipboardLaunched) {
  RdlEvent quit = build_app_quit_event("com.example.ai", std::nullopt, "ai-app", std::nullopt, std::nullopt, 5);
  EXPECT_EQ(quit.event_type, "os.app.quit");
  EXPECT_EQ(base::dump_compact(base::Json(quit.attributes)),
            R"({"morvenet.app.bundle_id":"com.example.ai","morvenet.app.slug":"ai-app"})");
  quit = build_app_quit_event("b", "TEAM", std::nullopt, 12u, 3000, 5);
  EXPECT_EQ(quit.attributes.at("process.pid"), 12);
  EXPECT_EQ(quit.attributes.at("morvenet.app.duration_ms"), 3000);
  EXPECT_EQ(quit.attributes.at("morvenet.app.team_id"), "TEAM");

  RdlEvent clip = build_clipboard_risk_event(false, "b", std::nullopt, 1);
  EXPECT_EQ(clip.event_type, "os.clipboard.risk");
  EXPECT_EQ(clip.attributes.at("morvenet.clipboard.direction"), "paste_into_ai_app");
  EXPECT_EQ(build_clipboard_risk_event(true, "b", "s", 1).attributes.at("morvenet.clipboard.direction"),
            "copy_from_ai_app");

  RunningApps apps;
  auto launched = note_app_launched(apps, "b", std::nullopt, std::nullopt, 9, 1000);
  ASSERT_TRUE(launched);
  EXPECT_EQ(launched->event_type, "os.app.launched");
  EXPECT_EQ(launched->attributes.at("process.pid"), 9);
  EXPECT_FALSE(note_app_launched(apps, "b", std::nullopt, std::nullopt, 10, 2000));
  EXPECT_FALSE(note_app_quit(apps, "other", std::nullopt, std::nullopt, 3000));
  auto quit2 = note_app_quit(apps, "b", std::nullopt, std::nullopt, 500);  // before the launch: 0
  ASSERT_TRUE(quit2);
  EXPECT_EQ(quit2->attributes.at("morvenet.app.duration_ms"), 0);
  EXPECT_EQ(quit2->attributes.at("process.pid"), 9);
  EXPECT_TRUE(apps.empty());
}

// ---- skills ------------------------------------------------------------------------------

SkillRow row(std::string client, std::string name, std::string source, std::optional<std::string> plugin,
             std::optional<std::string> hash) {
  return SkillRow{std::move(client), std::move(name), std::move(source), std::move(plugin), std::move(hash)};
}

TEST(Skills, TokenCheck) {
  EXPECT_TRUE(is_valid_skill_token("pdf-tools:extract"));
  EXPECT_TRUE(is_valid_skill_token(std::string(128, 'a')));
  EXPECT_FALSE(is_valid_skill_token(std::string(129, 'a')));
  EXPECT_FALSE(is_valid_skill_token(""));
  EXPECT_FALSE(is_valid_skill_token("two words"));
  EXPECT_FALSE(is_valid_skill_token("caf\xC3\xA9"));
}

TEST(Skills, Resolution) {
  const auto plugin_row = row("claude-code", "review", "plugin", "my-plugin", "h1");
  EXPECT_EQ(split_skill_ref("my-plugin:review", {plugin_row}),
            (SkillRef{"my-plugin:review", "plugin", "my-plugin", "h1"}));
  // Two matching rows: nothing is taken.
  EXPECT_EQ(split_skill_ref("review", {row("claude-code", "review", "user", std::nullopt, "u"), plugin_row}),
            SkillRef{"review"});
  // Another client's row does not count.
  EXPECT_EQ(split_skill_ref("review", {row("cursor", "review", "user", std::nullopt, "x"), plugin_row}),
            (SkillRef{"review", "plugin", "my-plugin", "h1"}));
  // A colon first or last: the whole reference is the name.
  EXPECT_EQ(split_skill_ref(":review", {plugin_row}), SkillRef{":review"});
  EXPECT_EQ(split_skill_ref("my-plugin:", {row("claude-code", "my-plugin:", "user", std::nullopt, std::nullopt)}),
            (SkillRef{"my-plugin:", "user", std::nullopt, std::nullopt}));
  EXPECT_EQ(split_skill_ref("my-plugin:review", {row("claude-code", "review", "user", "my-plugin", "h")}),
            SkillRef{"my-plugin:review"});
  EXPECT_EQ(split_skill_ref("my-plugin:review", {row("claude-code", "review", "plugin", "other", "h")}),
            SkillRef{"my-plugin:review"});
  EXPECT_EQ(split_skill_ref("x", {}), SkillRef{"x"});
}

TEST(Skills, ActivatedEvent) {
  RdlEvent source = envelope::new_event("ai.tool_call.completed", "hook.claude_code", Surface::desktop, 77);
  source.session_id = "s";
  source.turn_id = "t";
  source.tool_slug = "claude-code";
  source.provider = "anthropic";
  source.model = "m";
  RdlEvent ev = build_skill_activated_event(source, SkillRef{"my-plugin:review", "plugin", "my-plugin", "h1"}, "toolu_1");
  EXPECT_EQ(ev.event_type, "ai.skill.activated");
  EXPECT_EQ(ev.collector, "hook.claude_code");
  EXPECT_EQ(ev.occurred_at_ms, 77);
  EXPECT_EQ(ev.dedupe_key, "toolu_1");
  EXPECT_EQ(ev.session_id, "s");
  EXPECT_EQ(ev.turn_id, "t");
  EXPECT_EQ(ev.tool_slug, "claude-code");
  EXPECT_EQ(ev.provider, "anthropic");
  EXPECT_FALSE(ev.model);
  EXPECT_EQ(ev.attributes.at("morvenet.skill.path_hash"), "h1");
  RdlEvent bare = build_skill_activated_event(source, SkillRef{"review"}, "");
  EXPECT_FALSE(bare.dedupe_key);
  EXPECT_EQ(base::dump_compact(base::Json(bare.attributes)),
            R"({"morvenet.skill.invocation_trigger":"model","morvenet.skill.name":"review"})");
}

}  // namespace
}  // namespace rdl::os_events
