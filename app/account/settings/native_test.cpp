#include "app/account/settings/native.h"

#include <gtest/gtest.h>

#include "core/logging/logging.h"

namespace settings_native {
namespace {

base::Json J(std::string_view text) { return *base::parse_strict(text); }

class LocalSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::shell::TrayIconSpec spec;
    spec.id = "main";
    spec.width = spec.height = 1;
    spec.rgba.assign(4, 0);
    ASSERT_TRUE(shell.create_tray(spec));
    logging::install(log);
  }
  void TearDown() override {
    logging::uninstall();
    logging::set_max_level(logging::Level::Info);
  }
  Device dev(bool with_shell = true) {
    Device d;
    d.store = &store;
    d.shell = with_shell ? &shell : nullptr;
    d.set_login_item = [this](bool on) {
      ++login_item_writes;
      if (!login_item_writable) return false;
      login_item = on;
      return true;
    };
    d.login_item_enabled = [this] { return login_item; };
    return d;
  }
  void lock(std::string_view locks) {
    store.store_server_settings(J(R"({"version":1,"etag":")" + std::to_string(++etag) + R"(","locks":)" +
                                  std::string(locks) + "}"));
  }
  std::vector<std::string> lines(logging::Level level) const {
    std::vector<std::string> out;
    for (const auto& e : log->entries())
      if (e.level == level) out.push_back(e.line.substr(e.line.find("] ", e.line.find("][" + std::string(kLogTarget))) + 2));
    return out;
  }
  bool tray() const { return *shell.tray_visible("main"); }

  base::FakeClock clock;
  settings::Store store{clock};
  platform::shell::HeadlessShell shell;
  bool login_item = false;
  bool login_item_writable = true;
  int login_item_writes = 0;
  int etag = 0;
  std::shared_ptr<logging::CapturingSink> log = std::make_shared<logging::CapturingSink>();
};

TEST_F(LocalSettings, SetLocalSetting) {
  struct Case {
    const char* key;
    base::Json value;
    std::optional<std::string> error;
  } cases[] = {
      {"launch_at_login", "true", "invalid_value"},
      {"notify_warn", true, "unknown_key"},
      {"menu_bar_icon", 0, "invalid_value"},
      {"menu_bar_icon", false, std::nullopt},
      {"launch_at_login", true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = set_local_setting(dev(), c.key, c.value);
    EXPECT_EQ(r ? std::nullopt : std::optional<std::string>(r.error()), c.error) << c.key << " " << c.value;
  }
  EXPECT_FALSE(tray());
  EXPECT_TRUE(login_item);
  EXPECT_EQ(local_value(dev(), "menu_bar_icon"), base::Json(false));
  EXPECT_EQ(local_value(dev(), "launch_at_login"), base::Json(true));
  EXPECT_EQ(local_value(dev(), "notify_warn"), std::nullopt);

  login_item_writable = false;
  auto failed = set_local_setting(dev(), "launch_at_login", false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed");
  // Without a tray icon the write succeeds and the icon reads shown.
  EXPECT_TRUE(set_local_setting(dev(false), "menu_bar_icon", false));
  EXPECT_EQ(local_value(dev(false), "menu_bar_icon"), base::Json(true));
}

TEST_F(LocalSettings, LocksAreEnforcedOnEveryPass) {
  login_item = true;
  apply_locked_values(dev());  // no document: nothing to do
  EXPECT_EQ(login_item_writes, 0);

  lock(R"({"launch_at_login":{"value":false},"menu_bar_icon":{"value":false}})");
  apply_locked_values(dev());
  EXPECT_FALSE(login_item);
  EXPECT_FALSE(tray());
  ASSERT_TRUE(shell.set_tray_visible("main", true));  // something showed it again
  apply_locked_values(dev());
  EXPECT_FALSE(tray());
  EXPECT_EQ(login_item_writes, 1);  // already as locked: not written again

  // A lock to true shows an icon the user hid and registers the login item.
  lock(R"({"launch_at_login":{"value":true},"menu_bar_icon":{"value":true}})");
  apply_locked_values(dev());
  EXPECT_TRUE(tray());
  EXPECT_TRUE(login_item);

  login_item_writable = false;
  lock(R"({"launch_at_login":{"value":false}})");
  apply_locked_values(dev());
  EXPECT_EQ(lines(logging::Level::Warn),
            std::vector<std::string>{"settings: could not apply the locked launch_at_login: failed"});
}

TEST_F(LocalSettings, RegisteringTheLoginItem) {
  register_login_item(dev(), "at first start");
  EXPECT_TRUE(login_item);
  register_login_item(dev(), "after enrollment");  // registered already: no line
  EXPECT_EQ(lines(logging::Level::Info), std::vector<std::string>{"settings: login item registered at first start"});
  EXPECT_EQ(login_item_writes, 1);

  login_item = false;
  login_item_writable = false;
  register_login_item(dev(), "at first start");
  EXPECT_EQ(lines(logging::Level::Warn),
            std::vector<std::string>{"settings: could not register the login item at first start"});

  lock(R"({"launch_at_login":{"value":false}})");
  register_login_item(dev(), "after enrollment");  // the lock stands: nothing at all
  EXPECT_EQ(login_item_writes, 2);
}

TEST_F(LocalSettings, FirstStartShowsTheIconRegistersAndEnforces) {
  ASSERT_TRUE(shell.set_tray_visible("main", false));
  logging::set_max_level(logging::Level::Debug);
  lock(R"({"menu_bar_icon":{"value":false}})");
  apply_at_first_start(dev());
  EXPECT_EQ(logging::max_level(), logging::Level::Info);
  EXPECT_TRUE(login_item);
  EXPECT_FALSE(tray());  // shown, then hidden by the lock
}

TEST_F(LocalSettings, LogLevel) {
  for (const char* bad : {"DEBUG", "trace", ""}) {
    auto r = set_log_level(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "invalid_value");
  }
  EXPECT_EQ(logging::max_level(), logging::Level::Info);
  EXPECT_EQ(set_log_level("debug"), "debug");
  EXPECT_EQ(logging::max_level(), logging::Level::Debug);  // the chosen level is in force
}

}  // namespace
}  // namespace settings_native
