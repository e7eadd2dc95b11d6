#include "core/logging/admission/admission.h"

#include <gtest/gtest.h>

namespace rdl::policy {
namespace {

struct Snapshot {
  std::uint8_t level;
  CategorySet blocked_categories;
};

TEST(Admission, PolicyCheckByLevelAndCategory) {
  const Snapshot s{4, {"accounts"}};
  struct Case {
    const char* type;
    bool admitted;
  };
  const Case cases[] = {
      {"entity.external_account.changed", false},  // level accounts, category accounts: blocked
      {"entity.browser_extension.changed", true},  // category ai_inventory
      {"ai.tool_call.completed", true},            // activity, within level 4
      {"vendor.conversation.observed", false},     // content is above level 4
      {"system.heartbeat", true},                  // floor
      {"policy.decision", true},                   // floor pattern, registered
      {"access.content.viewed", true},             // level off
      {"system.not_registered", false},            // pattern only: unknown
      {"System.heartbeat", false},                 // case-sensitive
  };
  for (const Case& c : cases) EXPECT_EQ(allows_event_type(s, c.type), c.admitted) << c.type;
}

TEST(Admission, LowerLevelRefusesWhatLiesAbove) {
  const Snapshot apps{1, {}};
  EXPECT_TRUE(allows_event_type(apps, "entity.browser_extension.changed"));
  EXPECT_FALSE(allows_event_type(apps, "entity.external_account.changed"));
  EXPECT_FALSE(allows_event_type(apps, "ai.usage.hourly"));
  EXPECT_TRUE(allows_event_type(apps, "system.queue.overflow"));
}

TEST(Admission, EveryCategoryBlockedLeavesFloorAndUncategorisedTypes) {
  const auto& contract = contract::load();
  Snapshot all{4, {}};
  for (const auto& name : contract.category_names) all.blocked_categories.insert(name);
  for (const auto& [type, entry] : contract.event_types) {
    const bool expected = contract.matches_floor_pattern(type) || entry.level == CollectionLevel::off ||
                          (static_cast<int>(entry.level) <= 4 && !entry.category);
    EXPECT_EQ(allows_event_type(all, type), expected) << type;
  }
}

TEST(Admission, FloorCheck) {
  EXPECT_TRUE(floor_allows_event_type("system.heartbeat"));
  EXPECT_TRUE(floor_allows_event_type("system.not_registered"));  // the pattern alone suffices
  EXPECT_TRUE(floor_allows_event_type("access.export.created"));
  EXPECT_FALSE(floor_allows_event_type("ai.tool_call.completed"));
  EXPECT_FALSE(floor_allows_event_type("systemx"));
  EXPECT_FALSE(floor_allows_event_type(""));
}

}  // namespace
}  // namespace rdl::policy
