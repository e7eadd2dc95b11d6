// The settings as start-up and the commands run them: the real login item under a fixture
// HOME, the headless shell's tray icon, the local settings thread on a fake clock.
#include "app/agent/settings_wiring/settings_wiring.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "app/account/settings/store.h"
#include "app/agent/recorders/ports_testing.h"
#include "app/agent/recorders/services_testing.h"
#include "app/agent/startup/workers.h"
#include "app/agent/state/app.h"
#include "app/agent/testing/gated_sleeper.h"
#include "platform/login_item.h"
#include "platform/registry.h"
#include "platform/linux/test_support.h"

namespace settings_wiring {
namespace {

namespace fs = std::filesystem;
namespace login_item = platform::windows::login_item;

base::Json J(std::string_view text) { return *base::parse_strict(text); }

using platform::testing::ScopedEnv;

class LocalSettingsWiring : public ::testing::Test {
 protected:
  LocalSettingsWiring() {
    char tmpl[] = "/tmp/tarvik-settings-wiring-XXXXXX";
    tmp_ = ::mkdtemp(tmpl);
    home_.emplace("HOME", tmp_.string());
    config_.emplace("XDG_CONFIG_HOME", (tmp_ / "cfg").string());
    platform::windows::registry::set_root(tmp_ / "registry");
    settings::install_process(&store_);
    platform::shell::TrayIconSpec spec;
    spec.id = "main";
    spec.width = spec.height = 1;
    spec.rgba.assign(4, 0);
    EXPECT_TRUE(shell_.create_tray(spec));
    lib::AppEnv env;
    env.clock = &clock_;
    env.sleeper = &sleeper_;
    si_.services.settings = with_settings(si_.services.settings);
    app_ = std::make_unique<lib::App>(shell_, si_.services, env);
  }
  ~LocalSettingsWiring() override {
    if (loop_.joinable()) {
      stop_.request_stop();
      loop_.join();
    }
    settings::install_process(nullptr);
    platform::windows::registry::set_root(std::nullopt);
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }
  fs::path entry() const { return tmp_ / "cfg" / "autostart" / std::string(login_item::kEntryFileName); }
  void block(std::string_view locks) {
    store_.store_server_settings(
        J(R"({"version":1,"etag":")" + std::to_string(++etag_) + R"(","locks":)" + std::string(locks) + "}"));
  }
  void start_loop() {
    loop_ = std::thread([this] {
      services::ThreadEnv env{clock_, sleeper_, stop_};
      lib::local_settings_loop(*app_, env);
    });
  }
  base::Json view(commands::DeviceSync& port) { return J(port.read_for_command(std::nullopt)); }

  fs::path tmp_;
  std::optional<ScopedEnv> home_, config_;
  base::FakeClock clock_{1'700'000'000'000};
  testing_support::GatedSleeper sleeper_{&clock_};
  base::StopSignal stop_;
  settings::Store store_{clock_};
  platform::shell::HeadlessShell shell_;
  services::StandIns si_ = services::make_stand_ins();
  std::unique_ptr<lib::App> app_;
  std::thread loop_;
  int etag_ = 0;
};

TEST_F(LocalSettingsWiring, FirstStartRegistersTheLoginItemOnce) {
  si_.services.settings->apply_at_first_start(*app_);
  ASSERT_TRUE(fs::is_regular_file(entry()));
  EXPECT_TRUE(login_item::is_enabled());
  si_.services.settings->apply_at_first_start(*app_);
  EXPECT_TRUE(login_item::is_enabled());
}

TEST_F(LocalSettingsWiring, LocksAreEnforcedAtStartAndWithinOnePass) {
  ASSERT_TRUE(login_item::set_enabled(true));
  block(R"({"launch_at_login":{"value":false}})");
  si_.services.settings->apply_at_first_start(*app_);
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry())));  // removed at start, not registered again

  // The entry comes back and a block that hides the icon arrives; the next pass of the
  // local settings thread enforces both.
  start_loop();
  ASSERT_TRUE(sleeper_.wait_for_calls(1));
  ASSERT_TRUE(login_item::set_enabled(true));
  block(R"({"launch_at_login":{"value":false},"menu_bar_icon":{"value":false}})");
  sleeper_.release();
  ASSERT_TRUE(sleeper_.wait_for_calls(2));
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry())));
  EXPECT_EQ(shell_.tray_visible("main"), false);
  EXPECT_EQ(sleeper_.calls(), (std::vector<std::int64_t>{60'000, 60'000}));
}

TEST_F(LocalSettingsWiring, CommandPortsShowAndWriteTheDevicesOwnValues) {
  commands::StandInPorts rest = commands::make_stand_in_ports(*app_);
  auto sync = with_settings(rest.ports.device_sync, *app_);
  auto windows = with_local_settings(rest.ports.windows, *app_);

  EXPECT_EQ(view(*sync)["settings"]["launch_at_login"]["value"], false);  // no entry yet
  auto answer = windows->set_native_setting("menu_bar_icon", false, std::nullopt);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(J(*answer)["settings"]["menu_bar_icon"], J(R"({"value":false,"locked":false,"pending":false})"));
  EXPECT_EQ(shell_.tray_visible("main"), false);
  EXPECT_EQ(view(*sync)["settings"]["menu_bar_icon"]["value"], false);

  answer = windows->set_native_setting("launch_at_login", true, std::nullopt);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(J(*answer)["settings"]["launch_at_login"]["value"], true);
  EXPECT_TRUE(fs::is_regular_file(entry()));

  struct Case {
    const char* key;
    base::Json value;
    const char* code;
  } refusals[] = {{"launch_at_login", "yes", "invalid_value"}, {"notify_block", true, "not_writable"}};
  for (const auto& c : refusals) {
    auto r = windows->set_native_setting(c.key, c.value, std::nullopt);
    ASSERT_FALSE(r) << c.key;
    EXPECT_EQ(r.error(), c.code);
  }
  block(R"({"launch_at_login":{"value":true}})");
  auto locked = windows->set_native_setting("launch_at_login", false, std::nullopt);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "locked_by_org");
  EXPECT_TRUE(fs::is_regular_file(entry()));

  // A synced write without a session stays pending; a refused one fails with its code.
  auto synced = sync->set_setting({{"auto_update", false}}, std::nullopt);
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ(J(*synced)["settings"]["auto_update"], J(R"({"value":false,"locked":false,"pending":true})"));
  auto bad = sync->set_setting({{"notify_warn", "true"}}, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid_value");

  // The device sync's own members go to the port given.
  sync->raise_sync_now();
  EXPECT_EQ(rest.journal->count("device_sync::sync_now"), 1u);
}

}  // namespace
}  // namespace settings_wiring
