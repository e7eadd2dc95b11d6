// The platform capabilities follow the device record's posture status cell.
#include <gtest/gtest.h>

#include "app/agent/commands/commands.h"
#include "app/observe/device_info/device_info.h"

namespace commands {
namespace {

TEST(PlatformCapabilities, DevicePostureFollowsTheCell) {
  struct Case {
    device::PostureStatus cell;
    std::string_view want;
  };
  const Case cases[] = {
      {device::PostureStatus::available, "available"},
      {device::PostureStatus::permission_denied, "permission_denied"},
      {device::PostureStatus::degraded, "degraded"},
  };
  for (const Case& c : cases) {
    device_info::posture_cell().set(c.cell);
    const auto caps = platform_capabilities();
    ASSERT_EQ(caps.size(), 8u);
    EXPECT_EQ(caps.back().sensor, "device_posture");
    EXPECT_EQ(capability_status_name(caps.back().status), c.want);
    for (std::size_t i = 0; i + 1 < caps.size(); ++i) EXPECT_EQ(caps[i].status, CapabilityStatus::available);
  }
}

}  // namespace
}  // namespace commands
