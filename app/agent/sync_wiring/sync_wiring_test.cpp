#include "app/agent/sync_wiring/sync_wiring.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/account/device_sync/loop.h"
#include "app/account/device_sync/status_view.h"
#include "platform/linux/test_support.h"

namespace sync_wiring {
namespace {

namespace fs = std::filesystem;

// The settings half of the port, recording what reaches it.
class Rest final : public commands::DeviceSync {
 public:
  std::string read_for_command(const std::optional<std::string>&) override {
    calls.push_back("read");
    return "{}";
  }
  std::expected<std::string, std::string> set_setting(const std::vector<std::pair<std::string, base::Json>>&,
                                                      const std::optional<std::string>&) override {
    calls.push_back("set");
    return std::string("{}");
  }
  void register_login_item(std::string_view c) override { calls.push_back("login " + std::string(c)); }
  std::string status_view() override { return "rest"; }
  void raise_sync_now() override { calls.push_back("rest sync_now"); }
  void raise_reset() override { calls.push_back("rest reset"); }
  std::expected<std::string, std::string> export_logs(const fs::path&) override { return std::string("rest"); }
  std::vector<std::string> calls;
};

TEST(DeviceSyncPort, SyncMembersHereSettingsMembersToTheRest) {
  platform::testing::TempDir dir;
  base::FakeClock clock(1'767'323'045'000);
  export_logs::ExportDeps deps;
  deps.downloads = [&] { return std::optional<fs::path>(dir.path() / "Downloads"); };
  deps.work_root = [&] { return std::optional<fs::path>(dir.path()); };
  deps.clock = &clock;
  deps.log_level = [] { return std::string("info"); };
  auto rest = std::make_shared<Rest>();
  auto port = with_device_sync(rest, deps);

  device_sync::sync_now_requested() = false;
  device_sync::reset_requested() = false;
  port->raise_reset();
  EXPECT_TRUE(device_sync::reset_requested().exchange(false));
  EXPECT_FALSE(device_sync::sync_now_requested());
  port->raise_sync_now();
  EXPECT_TRUE(device_sync::sync_now_requested().exchange(false));
  EXPECT_EQ(port->status_view(), device_sync::status_view());
  EXPECT_EQ(port->export_logs(dir.path() / "logs"), std::string("Morvenet-logs-20260102-030405.zip"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "Downloads" / "Morvenet-logs-20260102-030405.zip"));

  port->read_for_command(std::nullopt);
  (void)port->set_setting({}, std::nullopt);
  port->register_login_item("after enrollment");
  EXPECT_EQ(rest->calls, (std::vector<std::string>{"read", "set", "login after enrollment"}));
}

}  // namespace
}  // namespace sync_wiring
