#include "core/app_discovery/app_discovery.h"

#include <gtest/gtest.h>

namespace {

using app_discovery::EnforcementDecision;
using app_discovery::PolicyView;

catalog::CatalogIndex fixture() {
  auto ix = catalog::build_index(R"({"apps":[
    {"slug":"cursor","display_name":"Cursor","vendor":"Anysphere","windows_publishers":["Anysphere Inc"],
     "windows_product_names":["Cursor"],"linux_executables":["cursor"]},
    {"slug":"notes","display_name":"Notes AI","vendor":"Notes Co","ai_capability":"capable",
     "linux_executables":["notes"]}]})");
  EXPECT_TRUE(ix);
  return *ix;
}

constexpr PolicyView kMonitor{0, false}, kWarn{1, false}, kStrict{2, false}, kUnenrolled{3, true},
    kUnenrolledActive{3, false}, kNoPolicyYet{4, true}, kNoPolicyYetActive{4, false}, kStrictInactive{2, true},
    kWarnInactive{1, true}, kMonitorInactive{0, true};

TEST(OnLaunch, DecisionAndDiscoveryRecord) {
  const auto ix = fixture();
  const ai_apps::AppIdentity cursor{"cursor", std::nullopt, std::nullopt};
  const ai_apps::AppIdentity suspected{"Cursor", "Someone Else", std::nullopt};
  const ai_apps::AppIdentity capable{"notes", std::nullopt, std::nullopt};
  const ai_apps::AppIdentity unknown{"bash", std::nullopt, std::nullopt};
  struct Case {
    const char* name;
    ai_apps::AppIdentity app;
    PolicyView policy;
    EnforcementDecision decision;
    const char* classification;  // null: no record
  };
  const Case cases[] = {
      {"monitor", cursor, kMonitor, EnforcementDecision::none, "catalogued"},
      {"warn", cursor, kWarn, EnforcementDecision::warn, "catalogued"},
      {"strict", cursor, kStrict, EnforcementDecision::deter, "catalogued"},
      {"unenrolled", cursor, kUnenrolled, EnforcementDecision::none, nullptr},
      {"unenrolled, marked active", cursor, kUnenrolledActive, EnforcementDecision::none, nullptr},
      {"no policy yet: warn, no record while inactive", cursor, kNoPolicyYet, EnforcementDecision::warn, nullptr},
      {"no policy yet, active: warn", cursor, kNoPolicyYetActive, EnforcementDecision::warn, "catalogued"},
      {"strict but inactive: deter, no record", cursor, kStrictInactive, EnforcementDecision::deter, nullptr},
      {"warn but inactive", cursor, kWarnInactive, EnforcementDecision::warn, nullptr},
      {"monitor but inactive", cursor, kMonitorInactive, EnforcementDecision::none, nullptr},
      {"capable app, no policy yet", capable, kNoPolicyYet, EnforcementDecision::none, nullptr},
      {"partial match, no policy yet", suspected, kNoPolicyYetActive, EnforcementDecision::warn, "suspected"},
      {"capable app in strict mode", capable, kStrict, EnforcementDecision::none, "catalogued"},
      {"partial match in strict mode", suspected, kStrict, EnforcementDecision::deter, "suspected"},
      {"partial match in warn mode", suspected, kWarn, EnforcementDecision::warn, "suspected"},
      {"unknown app", unknown, kStrict, EnforcementDecision::none, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = app_discovery::on_launch(c.app, ix, c.policy, 1000);
    EXPECT_EQ(out.decision, c.decision);
    if (c.classification == nullptr) {
      EXPECT_TRUE(out.records.empty());
    } else {
      ASSERT_EQ(out.records.size(), 1u);
      EXPECT_EQ(out.records[0], app_discovery::discovered_attributes(c.app.bundle_id, c.classification, 1000));
    }
  }
}

TEST(DiscoveredAttributes, Shape) {
  const auto r = app_discovery::discovered_attributes("cursor", "suspected", 7);
  EXPECT_EQ(r.kind, ai_apps::RecordKind::discovery);
  EXPECT_EQ(r.bundle_id, "cursor");
  EXPECT_EQ(r.metadata, (base::Json{{"bundle_id", "cursor"}, {"classification", "suspected"}}));
  EXPECT_EQ(r.occurred_at, 7);
}

TEST(OnSeen, OnlyCatalogedAppsWhileActive) {
  const auto ix = fixture();
  EXPECT_EQ(app_discovery::on_seen({"cursor", std::nullopt, std::nullopt}, ix, kMonitor, 5).size(), 1u);
  EXPECT_TRUE(app_discovery::on_seen({"Cursor", "Someone Else", std::nullopt}, ix, kMonitor, 5).empty());
  EXPECT_TRUE(app_discovery::on_seen({"cursor", std::nullopt, std::nullopt}, ix, kUnenrolled, 5).empty());
  EXPECT_TRUE(app_discovery::on_seen({"cursor", std::nullopt, std::nullopt}, ix, kStrictInactive, 5).empty());
}

TEST(AnnounceRunningApps, OnceWhenTheDeviceBecomesActive) {
  ai_apps::AiAppsState state;
  ai_apps::AiAppRow a, b;
  a.bundle_id = "zed";
  b.bundle_id = "cursor";
  b.classification = cli_detect::Classification::suspected;
  state.running_apps[a.bundle_id] = a;
  state.running_apps[b.bundle_id] = b;
  const auto on_activation = app_discovery::announce_running_apps(false, kMonitor, state, 9);
  ASSERT_EQ(on_activation.size(), 2u);
  EXPECT_EQ(on_activation[0], app_discovery::discovered_attributes("cursor", "suspected", 9));
  EXPECT_EQ(on_activation[1], app_discovery::discovered_attributes("zed", "catalogued", 9));
  EXPECT_TRUE(app_discovery::announce_running_apps(true, kMonitor, state, 9).empty()) << "a later active answer";
  EXPECT_TRUE(app_discovery::announce_running_apps(false, kUnenrolled, state, 9).empty());
  EXPECT_TRUE(app_discovery::announce_running_apps(false, kStrictInactive, state, 9).empty());
}

}  // namespace
