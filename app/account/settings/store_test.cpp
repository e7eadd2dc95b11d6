#include "app/account/settings/store.h"

#include <gtest/gtest.h>

namespace settings {
namespace {

base::Json J(std::string_view text) { return *base::parse_strict(text); }

TEST(SettingsModelStore, EqualEtagMovesOnlyLastSync) {
  base::FakeClock clock(1'700'000'000'500);
  Store store(clock);
  store.store_server_settings(J(R"({"version":1,"etag":"e1","user":{"notify_warn":false}})"));
  {
    std::lock_guard lock(store.mutex());
    store.state().pending["notify_warn"] = false;  // the new block would settle it
    EXPECT_EQ(store.state().last_sync, 1'700'000'000);
  }
  clock.advance_ms(60'000);
  store.store_server_settings(J(R"({"version":1,"etag":"e1","user":{"notify_warn":true},
                                    "locks":{"auto_update":{"value":false}}})"));
  std::lock_guard lock(store.mutex());
  EXPECT_EQ(store.state().last_sync, 1'700'000'060);
  EXPECT_EQ(store.state().document->user.at("notify_warn"), false);
  EXPECT_TRUE(store.state().document->locks.empty());
  EXPECT_EQ(store.state().pending.size(), 1u);
}

TEST(SettingsModelStore, WhatIsNotABlockChangesNothing) {
  base::FakeClock clock;
  Store store(clock);
  store.store_server_settings(std::nullopt);
  EXPECT_FALSE(store.current_document());
  store.store_server_settings(J(R"({"version":1,"etag":"e1"})"));
  clock.advance_ms(5'000);
  for (const char* bad : {R"({"version":2,"etag":"e2"})", R"({"version":1.0,"etag":"e2"})", R"({"version":1,"etag":""})",
                          R"("settings")"}) {
    store.store_server_settings(J(bad));
    EXPECT_EQ(store.current_document()->etag, "e1") << bad;
  }
  std::lock_guard lock(store.mutex());
  EXPECT_EQ(store.state().last_sync, 1'700'000'000);
}

TEST(SettingsModelStore, ANewBlockSettlesPendingWritesAndKeepsTheLastRefusal) {
  base::FakeClock clock(-5'000);  // before 1970
  Store store(clock);
  {
    std::lock_guard lock(store.mutex());
    store.state().pending = {{"auto_update", false}, {"notify_block", true}, {"notify_warn", false}, {"locale", "de"}};
  }
  store.store_server_settings(J(R"({"version":1,"etag":"e1","user":{"notify_warn":false},
      "locks":{"auto_update":{"value":true},"notify_block":{"value":false}}})"));
  std::lock_guard lock(store.mutex());
  const auto& s = store.state();
  EXPECT_EQ(s.pending.size(), 1u);
  EXPECT_TRUE(s.pending.contains("locale"));
  EXPECT_EQ(s.refused, (Refusal{"notify_block", "locked_by_org"}));
  EXPECT_EQ(s.last_sync, 0);
}

TEST(SettingsModelStore, LockedBoolAndAutoUpdate) {
  base::FakeClock clock;
  Store store(clock);
  EXPECT_EQ(store.locked_bool("launch_at_login"), std::nullopt);
  EXPECT_TRUE(store.auto_update_effective());
  {
    std::lock_guard lock(store.mutex());
    store.state().pending["auto_update"] = false;
  }
  EXPECT_FALSE(store.auto_update_effective());  // the pending write shows until settled
  store.store_server_settings(J(R"({"version":1,"etag":"e1","user":{"auto_update":true},
      "locks":{"launch_at_login":{"value":false},"ownership":{"value":"personal"}}})"));
  EXPECT_EQ(store.locked_bool("launch_at_login"), false);
  EXPECT_EQ(store.locked_bool("ownership"), std::nullopt);  // not a boolean
  EXPECT_EQ(store.locked_bool("menu_bar_icon"), std::nullopt);
  EXPECT_FALSE(store.auto_update_effective());
  store.store_server_settings(J(R"({"version":1,"etag":"e2","locks":{"auto_update":{"value":true}}})"));
  EXPECT_TRUE(store.auto_update_effective());  // the lock wins (and refused the pending write)
  EXPECT_FALSE(store.has_pending());
}

}  // namespace
}  // namespace settings
