#include "core/presence/clipboard_signal.h"

#include <gtest/gtest.h>

#include <limits>

namespace clipboard_signal {
namespace {

constexpr std::int64_t T = 1'700'000'000;

TEST(ClipboardSignal, CopyInAnAiAppSignalsWithTheNewSequence) {
  ClipboardTracker t;
  auto s = copied_from_ai(t, 42, T, std::string("cursor"), true);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->bundle_id, "cursor");
  EXPECT_EQ(s->occurred_at, T);
  EXPECT_FALSE(s->warn);
  EXPECT_TRUE(s->copied_from_ai);
  EXPECT_EQ(base::dump_compact(s->metadata), R"({"ai_bundle_id":"cursor","change_seq":42,"direction":"copied-from-ai"})");
}

// Each row: the mode and enabled flag of both steps, whether an AI app was in front at the
// copy, the seconds until an AI app comes to the front, and what each step yields.
TEST(ClipboardSignal, CopyThenAiForeground) {
  struct Case {
    const char* name;
    std::uint8_t mode;
    bool enabled_at_copy, enabled_at_front;
    bool ai_in_front_at_copy;
    std::int64_t later_secs;
    bool copy_signal, front_signal, warn;
  };
  const Case cases[] = {
      {"copy in an editor, AI app 10 s later", 1, true, true, false, 10, false, true, false},
      {"AI app exactly 15 s later", 1, true, true, false, 15, false, true, false},
      {"AI app 16 s later", 1, true, true, false, 16, false, false, false},
      {"a clock that went backwards passes", 1, true, true, false, -30, false, true, false},
      {"mode 0 stops both", 0, true, true, true, 1, false, false, false},
      {"mode 2 marks both as warnings", 2, true, true, true, 1, true, true, true},
      {"not enrolled at the copy, enrolled at the switch", 1, false, true, true, 5, false, true, false},
      {"not enrolled at the switch", 1, true, false, false, 5, false, false, false},
  };
  for (const Case& c : cases) {
    ClipboardTracker t;
    t.mode = c.mode;
    auto copy = copied_from_ai(t, 7, T, c.ai_in_front_at_copy ? std::optional<std::string>("claude") : std::nullopt,
                               c.enabled_at_copy);
    EXPECT_EQ(copy.has_value(), c.copy_signal) << c.name;
    EXPECT_TRUE(t.pending) << c.name;
    auto front = clipboard_then_ai_foreground(t, "cursor", T + c.later_secs, c.enabled_at_front);
    ASSERT_EQ(front.has_value(), c.front_signal) << c.name;
    if (front) {
      EXPECT_EQ(front->warn, c.warn) << c.name;
      EXPECT_FALSE(front->copied_from_ai) << c.name;
      EXPECT_EQ(base::dump_compact(front->metadata),
                R"({"ai_bundle_id":"cursor","change_seq":7,"direction":"clipboard-then-ai-foreground"})")
          << c.name;
    }
    if (copy) {
      EXPECT_EQ(copy->warn, c.warn) << c.name;
    }
  }
}

TEST(ClipboardSignal, TwoAiAppsWithinTheWindowSignalTwiceForOneChange) {
  ClipboardTracker t;
  copied_from_ai(t, 9, T, std::nullopt, true);
  auto a = clipboard_then_ai_foreground(t, "cursor", T + 3, true);
  auto b = clipboard_then_ai_foreground(t, "claude", T + 8, true);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->metadata["change_seq"], 9);
  EXPECT_EQ(b->metadata["change_seq"], 9);
  EXPECT_EQ(b->bundle_id, "claude");
}

TEST(ClipboardSignal, NothingPendingNothingSignalled) {
  ClipboardTracker t;
  EXPECT_FALSE(clipboard_then_ai_foreground(t, "cursor", T, true));
}

TEST(ClipboardSignal, ExtremeTimesSaturate) {
  ClipboardTracker t;
  copied_from_ai(t, 1, std::numeric_limits<std::int64_t>::min(), std::nullopt, true);
  EXPECT_FALSE(clipboard_then_ai_foreground(t, "cursor", std::numeric_limits<std::int64_t>::max(), true));
  copied_from_ai(t, 2, std::numeric_limits<std::int64_t>::max(), std::nullopt, true);
  EXPECT_TRUE(clipboard_then_ai_foreground(t, "cursor", std::numeric_limits<std::int64_t>::min(), true));
}

}  // namespace
}  // namespace clipboard_signal
