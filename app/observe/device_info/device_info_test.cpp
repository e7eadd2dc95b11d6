#include "app/observe/device_info/device_info.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/json.h"

namespace device_info {
namespace {

using base::Json;
using device::PostureStatus;
using snapshot_model::Ownership;

Json ok(Json value) { return Json{{"status", "ok"}, {"value", std::move(value)}}; }
const Json kDenied = Json{{"status", "denied"}};

Json complete_sources(std::string_view serial = "SN-1") {
  return Json{
      {"bios", ok({{"serial_number", serial}})},
      {"product", ok({{"uuid", "0123"}})},
      {"computer_system",
       ok({{"dns_host_name", "box"}, {"name", "box"}, {"manufacturer", ""}, {"model", "unknown"},
           {"total_physical_memory", 8ull << 30}})},
      {"processor", ok({{"name", "cpu"}, {"cores", 4}, {"architecture", 9}})},
      {"os", ok({{"caption", "Debian GNU/Linux 12 (bookworm)"}, {"version", "12"}, {"current_build", "6.1.0"},
                 {"last_boot_unix", 1'700'000'000}})},
      {"disk", ok({{"sizes", Json::array({1000})}})},
      {"adapters", ok({{"adapters", Json::array()}})},
      {"bitlocker", ok({{"protection_status", 0}})},
      {"secure_boot", ok({{"enabled", false}})},
      {"defender", ok({{"realtime_protection", true}})},
      {"firewall", ok({{"profiles", Json::array({true, true, true})}})},
      {"mdm", ok({{"enrollments", Json::array()}})},
      {"admin", ok({{"is_admin", false}})},
      {"windows_update", ok({{"no_auto_update", 0}})},
  };
}

platform::posture::PostureProbe probe_of(Json sources) {
  return [text = base::dump_compact(Json{{"v", 1}, {"sources", std::move(sources)}})] {
    return std::optional<std::string>(text);
  };
}

struct Fixture {
  base::FakeClock clock;
  PostureCell cell;
  HardwareCache cache{&clock};
  std::optional<device::DeviceRecord> build(const platform::posture::PostureProbe& probe,
                                            Ownership ownership = Ownership::corporate) {
    return build_device_record(probe, ownership, "healthy", {true, true, false, false, false}, 1'700'000'100,
                               {&cell, &cache});
  }
};

TEST(BuildDeviceRecord, FirstBuild) {
  Fixture f;
  auto r = f.build(probe_of(complete_sources()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->identity.platform, "linux");
  EXPECT_EQ(r->identity.model_name, "unknown");
  EXPECT_EQ(r->state.agent_version, "0.1.129");
  EXPECT_EQ(r->state.uptime_s, 100u);
  EXPECT_FALSE(r->network);
  EXPECT_EQ(f.cell.get(), PostureStatus::available);
}

TEST(BuildDeviceRecord, NoDocument) {
  for (auto probe : std::vector<platform::posture::PostureProbe>{
           [] { return std::optional<std::string>(); },
           [] { return std::optional<std::string>("not json"); },
           {},
       }) {
    Fixture f;
    f.cell.set(PostureStatus::available);
    EXPECT_FALSE(f.build(probe));
    EXPECT_EQ(f.cell.get(), PostureStatus::degraded);
  }
}

TEST(BuildDeviceRecord, StatusIsPublishedEvenWithoutARecord) {
  Fixture f;
  Json s = complete_sources();
  s["os"] = kDenied;
  s["admin"] = kDenied;
  EXPECT_FALSE(f.build(probe_of(s)));
  EXPECT_EQ(f.cell.get(), PostureStatus::permission_denied);
}

// A later probe whose identity sections fail still gives the cached identity while it is
// younger than six hours and was built for the same ownership.
TEST(BuildDeviceRecord, IdentityCache) {
  struct Case {
    std::int64_t after_secs;
    Ownership ownership;
    bool record;
  };
  const std::vector<Case> cases = {
      {0, Ownership::corporate, true},
      {21'599, Ownership::corporate, true},
      {21'600, Ownership::corporate, false},
      {10, Ownership::personal, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    ASSERT_TRUE(f.build(probe_of(complete_sources())));
    f.clock.advance_ms(c.after_secs * 1000 + 999);  // the fraction of a second is dropped
    Json later = complete_sources();
    later["bios"] = kDenied;
    later["secure_boot"] = kDenied;
    auto r = f.build(probe_of(later), c.ownership);
    EXPECT_EQ(r.has_value(), c.record) << c.after_secs;
    if (r) {
      EXPECT_EQ(r->identity.serial_number, "SN-1");
    }
    EXPECT_EQ(f.cell.get(), PostureStatus::permission_denied);
  }
}

TEST(BuildDeviceRecord, StaleEntryIsReplacedByTheNextFreshBuild) {
  Fixture f;
  ASSERT_TRUE(f.build(probe_of(complete_sources("old"))));
  f.clock.advance_ms(21'600'000);
  auto r = f.build(probe_of(complete_sources("new")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->identity.serial_number, "new");
  Json later = complete_sources("ignored");
  later["bios"] = kDenied;
  EXPECT_EQ(f.build(probe_of(later))->identity.serial_number, "new");
  // An ownership change rebuilds, and the rebuilt entry is then the fresh one.
  auto personal = f.build(probe_of(complete_sources("mine")), Ownership::personal);
  ASSERT_TRUE(personal);
  EXPECT_EQ(personal->identity.ownership, Ownership::personal);
  EXPECT_EQ(personal->identity.serial_number, "mine");
}

TEST(BuildDeviceRecord, ConcurrentBuildsFinish) {
  Fixture f;
  const auto probe = probe_of(complete_sources());
  std::vector<std::thread> threads;
  std::atomic<int> records = 0;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 50; ++j)
        if (f.build(probe, j % 2 ? Ownership::personal : Ownership::corporate)) ++records;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(records.load(), 200);
}

TEST(EnrollmentRecord, HealthyWithoutSensors) {
  posture_cell().set(PostureStatus::degraded);
  auto r = enrollment_record(probe_of(complete_sources()), Ownership::personal, -5);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state.agent_health, "healthy");
  EXPECT_EQ(r->state.sensor_capabilities, snapshot_model::SensorCapabilities{});
  EXPECT_FALSE(r->state.uptime_s);
  EXPECT_EQ(posture_cell().get(), PostureStatus::available);
}

}  // namespace
}  // namespace device_info
