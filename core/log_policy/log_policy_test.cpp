#include "core/log_policy/log_policy.h"

#include <gtest/gtest.h>

namespace {

using logging::record_filter_meta;

TEST(LogPolicy, BlockedCategories) {
  const base::Json strings = base::Json::array({"accounts", "tool_calls"});
  auto p = record_filter_meta("activity", std::nullopt, &strings);
  EXPECT_EQ(p.blocked_categories, (std::set<std::string, std::less<>>{"accounts", "tool_calls"}));
  EXPECT_TRUE(p.org_domains.empty());

  EXPECT_TRUE(record_filter_meta("activity", std::nullopt, nullptr).blocked_categories.empty());
  const base::Json null_value = nullptr;
  EXPECT_TRUE(record_filter_meta("activity", std::nullopt, &null_value).blocked_categories.empty());
  const base::Json empty = base::Json::array();
  EXPECT_TRUE(record_filter_meta("activity", std::nullopt, &empty).blocked_categories.empty());

  for (const base::Json& odd : {base::Json::array({"accounts", 5}), base::Json("accounts"), base::Json::object(),
                                base::Json(3)}) {
    const auto all = record_filter_meta("activity", std::nullopt, &odd).blocked_categories;
    EXPECT_EQ(all.size(), 13u) << base::dump_compact(odd);
    EXPECT_TRUE(all.contains("content"));
  }
}

TEST(LogPolicy, Level) {
  EXPECT_EQ(record_filter_meta("usage", std::nullopt, nullptr).level, 3);
  EXPECT_EQ(record_filter_meta("content", std::nullopt, nullptr).level, 4);  // capped at activity
  EXPECT_EQ(record_filter_meta("usage", "apps", nullptr).level, 1);          // effective level first
  EXPECT_EQ(record_filter_meta("usage", "Activity", nullptr).level, 0);      // not a level word
  EXPECT_EQ(record_filter_meta(std::nullopt, std::nullopt, nullptr).level, 0);
  EXPECT_EQ(record_filter_meta("bogus", std::nullopt, nullptr).level, 0);
}

TEST(LogPolicy, AdmissionChecks) {
  rdl::redact::RedactionPolicy p;
  p.level = 4;
  p.blocked_categories = {"accounts"};
  EXPECT_FALSE(logging::target_enabled(p, "entity.external_account.changed"));  // level 2, blocked
  EXPECT_TRUE(logging::target_enabled(p, "entity.installed_app.changed"));      // level 1, ai_inventory
  EXPECT_FALSE(logging::target_enabled(p, "vendor.conversation.observed"));     // level 5
  EXPECT_TRUE(logging::target_enabled(p, "ai.prompt.submitted"));

  rdl::redact::RedactionPolicy off;
  off.level = 0;
  const base::Json odd = base::Json::array({1});
  off.blocked_categories = record_filter_meta("activity", std::nullopt, &odd).blocked_categories;
  EXPECT_TRUE(logging::target_enabled(off, "system.heartbeat"));
  EXPECT_TRUE(logging::target_enabled(off, "policy.decision"));  // floor type registered at activity
  EXPECT_FALSE(logging::target_enabled(off, "web.app.visited"));
  EXPECT_FALSE(logging::target_enabled(off, "system.not_registered"));

  EXPECT_TRUE(logging::target_listed("system.heartbeat"));
  EXPECT_TRUE(logging::target_listed("system.not_registered"));  // pattern alone is enough here
  EXPECT_TRUE(logging::target_listed("entity.device.changed"));
  EXPECT_FALSE(logging::target_listed("ai.prompt.submitted"));
  EXPECT_FALSE(logging::target_listed("systemx"));
}

}  // namespace
