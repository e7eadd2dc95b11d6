#include "core/deter_tracker/deter_tracker.h"

#include <gtest/gtest.h>

namespace {

using ai_apps::RecordKind;
using deter_tracker::Attempt;

// One launch in strict mode: the attempt, then (unless exhausted) the outcome's kinds.
struct Launch {
  std::int64_t at;
  bool ended;
};

std::vector<std::vector<RecordKind>> run(const std::vector<Launch>& launches, std::vector<Attempt>* attempts = nullptr) {
  auto tracker = deter_tracker::create(3, 60);
  std::vector<std::vector<RecordKind>> out;
  for (const auto& l : launches) {
    const Attempt a = deter_tracker::begin_attempt(tracker, "cursor", l.at);
    if (attempts) attempts->push_back(a);
    std::vector<RecordKind> kinds;
    if (a == Attempt::proceed)
      for (const auto& r : deter_tracker::record_outcome(tracker, "cursor", l.at, l.ended)) kinds.push_back(r.kind);
    out.push_back(kinds);
  }
  return out;
}

TEST(DeterTracker, Sequences) {
  using K = RecordKind;
  struct Case {
    const char* name;
    std::vector<Launch> launches;
    std::vector<std::vector<RecordKind>> want;
  };
  const Case cases[] = {
      {"three failures inside the window exhaust; the fourth only backs off",
       {{100, false}, {110, false}, {120, false}, {130, false}},
       {{K::deter_failed}, {K::deter_failed}, {K::deter_failed, K::deter_exhausted}, {}}},
      {"failures 61 s apart never exhaust",
       {{0, false}, {61, false}, {122, false}, {183, false}},
       {{K::deter_failed}, {K::deter_failed}, {K::deter_failed}, {K::deter_failed}}},
      {"a failure exactly 60 s old still counts",
       {{0, false}, {30, false}, {60, false}},
       {{K::deter_failed}, {K::deter_failed}, {K::deter_failed, K::deter_exhausted}}},
      {"a success clears the count",
       {{0, false}, {1, false}, {2, true}, {3, false}, {4, false}},
       {{K::deter_failed}, {K::deter_failed}, {K::deter_succeeded}, {K::deter_failed}, {K::deter_failed}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.launches), c.want);
  }
  std::vector<Attempt> attempts;
  run({{0, false}, {1, false}, {2, false}, {1000, true}}, &attempts);
  EXPECT_EQ(attempts.back(), Attempt::exhausted) << "exhausted is final, even after the window";
}

TEST(DeterTracker, RecordsCarryTheBundleInTheirMetadata) {
  auto tracker = deter_tracker::create();
  const auto failed = deter_tracker::record_outcome(tracker, "cursor", 42, false);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_FALSE(failed[0].bundle_id);
  EXPECT_EQ(failed[0].occurred_at, 42);
  EXPECT_EQ(failed[0].metadata, (base::Json{{"bundle_id", "cursor"}, {"reason", "still-running"}}));
  const auto ok = deter_tracker::record_outcome(tracker, "cursor", 43, true);
  EXPECT_EQ(ok[0].metadata, (base::Json{{"bundle_id", "cursor"}}));
  EXPECT_EQ(tracker.entries.at("cursor").attempts.size(), 0u);
}

TEST(DeterTracker, AgesSaturate) {
  auto tracker = deter_tracker::create();
  deter_tracker::record_outcome(tracker, "x", std::numeric_limits<std::int64_t>::min(), false);
  // An age that overflows counts as very old and is pruned.
  EXPECT_EQ(deter_tracker::begin_attempt(tracker, "x", std::numeric_limits<std::int64_t>::max()), Attempt::proceed);
  EXPECT_TRUE(tracker.entries.at("x").attempts.empty());
}

}  // namespace
