#include "core/presence/app_presence.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace app_presence {
namespace {

RunningAppProcess P(std::string bundle, std::optional<std::string> team, std::uint32_t pid, std::uint32_t parent,
                    bool window) {
  return RunningAppProcess{std::move(bundle), std::move(team), pid, parent, window};
}

// "<kind> <bundle> <pid>" per transition, joined by ", ".
std::string text(const std::vector<PresenceTransition>& ts) {
  std::ostringstream out;
  for (std::size_t i = 0; i < ts.size(); ++i)
    out << (i ? ", " : "") << ts[i].kind << ' ' << ts[i].bundle_id << ' ' << ts[i].pid;
  return out.str();
}

struct Step {
  std::uint64_t now_ms;
  std::vector<RunningAppProcess> processes;
  std::string expected;
};

struct Scenario {
  std::string name;
  std::vector<Step> steps;
};

const std::optional<std::string> kAcme = "Acme Inc";

std::vector<Scenario> scenarios() {
  return {
      {"new app with a window is launched, without one it is seen",
       {{0, {P("app", kAcme, 10, 1, true), P("tool", kAcme, 20, 1, false)}, "1 app 10, 3 tool 20"}}},
      {"a seen app that shows a window is gone with the old pid, then launched with the windowed pid",
       {{0, {P("app", kAcme, 10, 1, false), P("app", kAcme, 12, 1, false)}, "3 app 10"},
        {100, {P("app", kAcme, 10, 1, false), P("app", kAcme, 12, 1, true)}, "4 app 10, 1 app 12"},
        {200, {P("app", kAcme, 10, 1, false), P("app", kAcme, 12, 1, true)}, ""}}},
      {"window loss is an exit after more than 2999 ms, not at 2999",
       {{0, {P("app", kAcme, 10, 1, true)}, "1 app 10"},
        {1000, {P("app", kAcme, 10, 1, false)}, ""},
        {3999, {P("app", kAcme, 10, 1, false)}, ""},
        {4000, {P("app", kAcme, 10, 1, false)}, "2 app 10"},
        {9000, {P("app", kAcme, 10, 1, false)}, ""},
        {9100, {P("app", kAcme, 10, 1, true)}, "1 app 10"}}},
      {"a window back within the debounce emits nothing and restarts it",
       {{0, {P("app", kAcme, 10, 1, true)}, "1 app 10"},
        {1000, {P("app", kAcme, 10, 1, false)}, ""},
        {3000, {P("app", kAcme, 10, 1, true)}, ""},
        {3500, {P("app", kAcme, 10, 1, false)}, ""},
        {6000, {P("app", kAcme, 10, 1, false)}, ""},
        {6501, {P("app", kAcme, 10, 1, false)}, "2 app 10"}}},
      {"all processes ending: launched exits at once, seen is gone, exited says nothing",
       {{0, {P("a", kAcme, 10, 1, true), P("b", kAcme, 20, 1, false), P("c", kAcme, 30, 1, true)},
         "1 a 10, 3 b 20, 1 c 30"},
        {10, {P("a", kAcme, 10, 1, true), P("b", kAcme, 20, 1, false), P("c", kAcme, 30, 1, false)}, ""},
        {5000, {P("a", kAcme, 10, 1, true), P("b", kAcme, 20, 1, false), P("c", kAcme, 30, 1, false)}, "2 c 30"},
        {5001, {}, "2 a 10, 4 b 20"}}},
      {"a windowless child with its parent's publisher (trimmed, ASCII case ignored) is part of the parent's app",
       {{0, {P("app", kAcme, 10, 1, true), P("helper", " acme INC\t", 11, 10, false)}, "1 app 10"},
        {10, {P("app", kAcme, 10, 1, true)}, ""}}},
      {"a child with another, an absent or a blank publisher forms its own app",
       {{0,
         {P("app", kAcme, 10, 1, true), P("h1", "Other", 11, 10, false), P("h2", std::nullopt, 12, 10, false),
          P("h3", " ", 13, 10, false)},
         "1 app 10, 3 h1 11, 3 h2 12, 3 h3 13"}}},
      {"a blank parent publisher never passes its app on",
       {{0, {P("app", "  ", 10, 1, true), P("helper", "  ", 11, 10, false)}, "1 app 10, 3 helper 11"}}},
      {"a new child with a lower id than its new parent is deferred, inherits, and the app carries the owner's fields",
       {{0, {P("helper", kAcme, 5, 9, false), P("app", kAcme, 9, 1, true)}, "1 app 9"}}},
      {"a child process of the app's own bundle keeps its own key and joins the app",
       {{0, {P("app", kAcme, 10, 1, true), P("app", kAcme, 11, 10, false)}, "1 app 10"},
        {10, {P("app", kAcme, 11, 10, false)}, ""}}},
      {"an inherited child that opens a window of its own is detached to its own app",
       {{0, {P("app", kAcme, 10, 1, true), P("helper", kAcme, 11, 10, false)}, "1 app 10"},
        {10, {P("app", kAcme, 10, 1, true), P("helper", kAcme, 11, 10, true)}, "1 helper 11"}}},
      {"inherited children detach once no owner process runs",
       {{0, {P("app", kAcme, 10, 1, true), P("helper", kAcme, 11, 10, false)}, "1 app 10"},
        {10, {P("helper", kAcme, 11, 10, false)}, "2 app 10, 3 helper 11"}}},
      {"a pid reused by another app is an end and a start in the same update",
       {{0, {P("a", kAcme, 10, 1, true)}, "1 a 10"}, {10, {P("b", kAcme, 10, 1, true)}, "2 a 10, 1 b 10"}}},
      {"an app whose only process was replaced is new again after its exit",
       {{0, {P("a", kAcme, 10, 1, false)}, "3 a 10"}, {10, {P("a", kAcme, 11, 1, false)}, "4 a 10, 3 a 11"}}},
      {"a repeated pid counts with its first record only",
       {{0, {P("a", kAcme, 10, 1, false), P("a", kAcme, 10, 1, true), P("b", kAcme, 10, 1, true)}, "3 a 10"}}},
      {"a process that is its own parent, or has parent 0, keeps its own key",
       {{0, {P("a", kAcme, 10, 10, false), P("b", kAcme, 11, 0, false)}, "3 a 10, 3 b 11"}}},
      {"a tracker time that went backwards never underflows the debounce",
       {{5000, {P("a", kAcme, 10, 1, true)}, "1 a 10"},
        {6000, {P("a", kAcme, 10, 1, false)}, ""},
        {100, {P("a", kAcme, 10, 1, false)}, ""}}},
  };
}

TEST(AppPresence, Scenarios) {
  for (const Scenario& s : scenarios()) {
    AppPresenceTracker tracker;
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
      const Step& step = s.steps[i];
      EXPECT_EQ(text(update(tracker, step.processes, step.now_ms)), step.expected) << s.name << ", step " << i;
    }
  }
}

// A chain of new windowless processes, each the parent of the next lower id: each pass
// settles one more level, and the levels still open after 17 passes keep their own key.
TEST(AppPresence, InheritanceStopsAfterSeventeenPasses) {
  std::vector<RunningAppProcess> chain;
  chain.push_back(P("app", kAcme, 100, 0, false));
  for (std::uint32_t pid = 99; pid >= 80; --pid) chain.push_back(P("helper", kAcme, pid, pid + 1, false));
  AppPresenceTracker tracker;
  EXPECT_EQ(text(update(tracker, chain, 0)), "3 app 84, 3 helper 80");
  ASSERT_TRUE(tracker.app_presences.contains("app"));
  EXPECT_EQ(tracker.app_presences["app"].pids.size(), 17u);  // pid 100 and 16 inherited levels
  EXPECT_EQ(tracker.app_presences["app"].bundle_id, "app");
  EXPECT_EQ(tracker.app_presences["helper"].pids, (std::set<std::uint32_t>{80, 81, 82, 83}));
  // The next update keeps every attribution as it was.
  EXPECT_EQ(text(update(tracker, chain, 10)), "");
  EXPECT_EQ(tracker.app_presences["app"].pids.size(), 17u);
}

TEST(AppPresence, TransitionsCarryTheTeamOfTheApp) {
  AppPresenceTracker tracker;
  const std::vector<RunningAppProcess> ps = {P("app", kAcme, 10, 1, true), P("tool", std::nullopt, 11, 1, true)};
  const auto ts = update(tracker, ps, 0);
  ASSERT_EQ(ts.size(), 2u);
  EXPECT_EQ(ts[0].team_id, kAcme);
  EXPECT_EQ(ts[1].team_id, std::nullopt);
}

TEST(AppPresence, SamePublisher) {
  struct Case {
    std::optional<std::string> a, b;
    bool same;
  };
  const Case cases[] = {
      {"Acme", "acme", true},          {" Acme\u00a0", "ACME", true}, {"Acme", "Acme2", false},
      {std::nullopt, "Acme", false},   {"Acme", std::nullopt, false}, {"", "", false},
      {"\u3000", "\u3000", false},     {"Äcme", "äcme", false},       {"Äcme", "Äcme", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(same_publisher(c.a, c.b), c.same) << c.a.value_or("(none)") << " / " << c.b.value_or("(none)");
}

}  // namespace
}  // namespace app_presence
