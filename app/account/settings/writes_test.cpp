#include "app/account/settings/writes.h"

#include <gtest/gtest.h>

namespace settings {
namespace {

base::Json J(std::string_view text) { return *base::parse_strict(text); }

class SettingsView : public ::testing::Test {
 protected:
  base::Json view(const std::optional<std::string>& host = std::nullopt, LocalValues local = {true, true}) {
    return J(serialize_settings_view(read_view(store, host, local)));
  }
  base::FakeClock clock;
  Store store{clock};
};

TEST_F(SettingsView, WithoutDocumentEveryKeyShowsItsDefault) {
  const base::Json v = view("de-CH", LocalValues{false, true});
  ASSERT_EQ(v["settings"].size(), 19u);
  for (const auto& s : spec_table()) {
    const base::Json& e = v["settings"][std::string(s.key)];
    const base::Json want = s.key == "launch_at_login" ? base::Json(false) : default_value(s.key);
    EXPECT_TRUE(base::json_equal(e["value"], want)) << s.key;
    EXPECT_EQ(e["locked"], false);
    EXPECT_EQ(e["pending"], false);
  }
  EXPECT_EQ(v["language"], "de");
  EXPECT_EQ(v["fixture"], false);
  EXPECT_TRUE(v["etag"].is_null());
  EXPECT_TRUE(v["last_sync"].is_null());
  EXPECT_TRUE(v["refused"].is_null());
  EXPECT_EQ(view()["language"], "en");
}

TEST_F(SettingsView, ShownValuesPendingThenOwnThenEffective) {
  store.store_server_settings(J(R"({"version":1,"etag":"e1","user":{"notify_warn":false,"auto_update":false},
      "locks":{"launch_at_login":{"value":false}}})"));
  {
    std::lock_guard lock(store.mutex());
    store.state().pending["notify_warn"] = true;
  }
  const base::Json v = view(std::nullopt, LocalValues{true, false});
  struct Case {
    const char* key;
    base::Json value;
    bool locked, pending;
  } cases[] = {
      {"notify_warn", true, false, true},       // the pending write
      {"auto_update", false, false, false},     // the user's stored value
      {"launch_at_login", false, true, false},  // the lock, whatever the login item says
      {"menu_bar_icon", false, false, false},   // the hidden tray icon
  };
  for (const auto& c : cases) {
    const base::Json& e = v["settings"][c.key];
    EXPECT_TRUE(base::json_equal(e["value"], c.value)) << c.key << e;
    EXPECT_EQ(e["locked"], c.locked) << c.key;
    EXPECT_EQ(e["pending"], c.pending) << c.key;
  }
  EXPECT_EQ(v["etag"], "e1");
  EXPECT_EQ(v["last_sync"], 1'700'000'000);
}

TEST_F(SettingsView, SystemLanguageWhileExplicitStaysPendingUntilSettled) {
  store.store_server_settings(J(R"({"version":1,"etag":"e1","user":{"locale":"de","locale_explicit":true}})"));
  auto answer = set_setting(store, *locale_value("system"), std::string("de-DE"), [] {}, {});
  ASSERT_TRUE(answer);
  const base::Json v = J(serialize_settings_view(*answer));
  EXPECT_EQ(v["settings"]["locale"], (base::Json{{"value", "system"}, {"locked", false}, {"pending", true}}));
  EXPECT_EQ(v["settings"]["locale_explicit"], (base::Json{{"value", false}, {"locked", false}, {"pending", true}}));
  EXPECT_EQ(v["language"], "de");  // from the host language
  store.store_server_settings(J(R"({"version":1,"etag":"e2","user":{"locale":"de","locale_explicit":true}})"));
  EXPECT_TRUE(store.has_pending());
  store.store_server_settings(J(R"({"version":1,"etag":"e3","user":{"locale_explicit":false}})"));
  EXPECT_FALSE(store.has_pending());
  // An explicit choice shows explicit.
  ASSERT_TRUE(set_setting(store, *locale_value("de"), std::nullopt, [] {}, {}));
  const base::Json w = view("en");
  EXPECT_EQ(w["settings"]["locale_explicit"]["value"], true);
  EXPECT_EQ(w["language"], "de");
}

TEST_F(SettingsView, RefusedSyncedWritesQueueNothing) {
  store.store_server_settings(J(R"({"version":1,"etag":"e1","locks":{"ownership":{"value":"corporate"}}})"));
  bool pushed = false;
  const auto push = [&] { pushed = true; };
  struct Case {
    Changes changes;
    const char* code;
  } cases[] = {
      {{{"notify_warn", "true"}}, "invalid_value"},
      {{{"locale", "fr"}}, "invalid_value"},
      {{{"auto_update", false}, {"ownership", "personal"}}, "locked_by_org"},  // the first refusal
      {{{"full_name", "A"}, {"nope", 1}}, "not_writable"},
      {{{"nope", 1}}, "unknown_key"},
  };
  for (const auto& c : cases) {
    auto answer = set_setting(store, c.changes, std::nullopt, push, {});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.code);
  }
  EXPECT_FALSE(pushed);
  EXPECT_FALSE(store.has_pending());
}

TEST_F(SettingsView, ARefusalIsShownOnce) {
  auto answer = set_setting(store, {{"auto_update", false}}, std::nullopt,
                            [&] {
                              std::lock_guard lock(store.mutex());
                              store.state().pending.clear();
                              store.state().refused = Refusal{"auto_update", "locked_by_org"};
                            },
                            {});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->refused, (Refusal{"auto_update", "locked_by_org"}));
  EXPECT_TRUE(view()["refused"].is_null());
}

TEST_F(SettingsView, LocalWriteCheck) {
  EXPECT_EQ(check_local_write(store, "menu_bar_icon", false), std::nullopt);
  EXPECT_EQ(check_local_write(store, "launch_at_login", "yes"), "invalid_value");
  EXPECT_EQ(check_local_write(store, "notify_block", true), "not_writable");
  store.store_server_settings(J(R"({"version":1,"etag":"e1","locks":{"launch_at_login":{"value":false}}})"));
  EXPECT_EQ(check_local_write(store, "launch_at_login", true), "locked_by_org");
}

}  // namespace
}  // namespace settings
