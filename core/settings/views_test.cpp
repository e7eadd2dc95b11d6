#include "core/settings/views.h"

#include <gtest/gtest.h>

namespace settings {
namespace {

TEST(SettingsView, MembersInTheirFixedOrder) {
  SettingsView v;
  v.settings["notify_warn"] = ViewEntry{true, false, true};
  v.settings["auto_update"] = ViewEntry{false, true, false};
  v.settings["display_name"] = ViewEntry{nullptr, false, false};
  v.language = "de";
  EXPECT_EQ(serialize_settings_view(v),
            R"({"settings":{"auto_update":{"value":false,"locked":true,"pending":false},)"
            R"("display_name":{"value":null,"locked":false,"pending":false},)"
            R"("notify_warn":{"value":true,"locked":false,"pending":true}},)"
            R"("language":"de","fixture":false,"etag":null,"last_sync":null,"refused":null})");
  v.settings.clear();
  v.etag = "e\"1";
  v.last_sync = -5;
  v.refused = Refusal{"auto_update", "locked_by_org"};
  EXPECT_EQ(serialize_settings_view(v),
            R"({"settings":{},"language":"de","fixture":false,"etag":"e\"1","last_sync":-5,)"
            R"("refused":{"key":"auto_update","code":"locked_by_org"}})");
}

TEST(SettingsView, NoticeStateMembersInTheirFixedOrder) {
  NoticeState n;
  EXPECT_EQ(serialize_notice_state(n),
            R"({"needed":false,"decision":null,"uploaded":false,"dropped":false,"version":"1.0.1",)"
            R"("answered_version":null,"at":null})");
  n.needed = true;
  n.decision = "accepted";
  n.answered_version = "1.0.0";
  n.at = 1700000000;
  EXPECT_EQ(serialize_notice_state(n),
            R"({"needed":true,"decision":"accepted","uploaded":false,"dropped":false,"version":"1.0.1",)"
            R"("answered_version":"1.0.0","at":1700000000})");
}

}  // namespace
}  // namespace settings

namespace settings_native {
namespace {

TEST(LocalSettings, UnsetFieldsAreNullInTheirOrder) {
  EXPECT_EQ(serialize_local_settings({}),
            R"({"launch_at_login":null,"menu_bar_icon":null,"log_level":null,"show_in_dock":null})");
  EXPECT_EQ(serialize_local_settings({std::nullopt, false, "debug", std::nullopt}),
            R"({"launch_at_login":null,"menu_bar_icon":false,"log_level":"debug","show_in_dock":null})");
}

}  // namespace
}  // namespace settings_native
