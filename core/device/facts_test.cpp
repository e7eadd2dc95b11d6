#include "core/device/facts.h"

#include <gtest/gtest.h>

#include "core/snapshot_model/writers.h"

namespace device {
namespace {

using snapshot_model::InterfaceType;
using snapshot_model::Ownership;

template <class R>
PostureSection<R> ok(R r) {
  return {SectionStatus::ok, std::move(r)};
}
template <class R>
PostureSection<R> denied() {
  return {SectionStatus::denied, std::nullopt};
}

Posture complete() {
  Posture p;
  p.bios = ok(Bios{" SN-1 "});
  p.product = ok(Product{"uuid-1"});
  p.computer_system = ok(ComputerSystem{"box.lan", "box", "Acme", " X1 ", 16ull << 30});
  p.processor = ok(Processor{"Core i7", 8, 9});
  p.os = ok(Os{"Debian GNU/Linux 12 (bookworm)", "12", "6.1.0-18-amd64", 1'700'000'000});
  p.disk = ok(Disks{{500, 1000}});
  p.adapters = ok(Adapters{{Adapter{"eth0", "802.3", "52-54-00-12-34-56", true}}});
  p.bitlocker = ok(BitLocker{1});
  p.secure_boot = ok(SecureBoot{false});
  p.defender = ok(Defender{std::nullopt});
  p.firewall = ok(Firewall{{true, true, true}});
  p.mdm = ok(Mdm{});
  p.admin = ok(Admin{true});
  p.windows_update = ok(WindowsUpdate{0});
  p.screen_lock = ok(ScreenLock{true});
  return p;
}

TEST(NormalizeMac, Forms) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"AA-BB-CC-DD-EE-FF", "aa:bb:cc:dd:ee:ff"},
      {"AABBCCDDEEFF", "aa:bb:cc:dd:ee:ff"},
      {"aabb.ccdd.eeff", "aa:bb:cc:dd:ee:ff"},
      {"aa:bb:cc:dd:ee:ff", "aa:bb:cc:dd:ee:ff"},
      {"-a:a.bbccddeeff", "aa:bb:cc:dd:ee:ff"},
      {"00-00-00-00-00-00", std::nullopt},
      {"AABBCCDDEEF", std::nullopt},
      {"AABBCCDDEEFF0", std::nullopt},
      {"AA BB CC DD EE FF", std::nullopt},
      {"GGBBCCDDEEFF", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_mac(in), want) << in;
}

TEST(InterfaceFromAdapter, TypesAndSkips) {
  struct Case {
    Adapter adapter;
    std::optional<InterfaceType> want;
  };
  const std::string mac = "aa:bb:cc:dd:ee:01";
  const std::vector<Case> cases = {
      {{"wlan0", "Native 802.11", mac, false}, InterfaceType::wifi},
      {{"wlan0", "Wireless LAN", mac, false}, InterfaceType::wifi},
      {{"wlan0", "WI-FI", mac, false}, InterfaceType::wifi},
      {{"eth0", "802.3", mac, false}, InterfaceType::ethernet},
      {{"eth0", "Gigabit ETHERNET", mac, false}, InterfaceType::ethernet},
      {{"x", "Unspecified", mac, false}, InterfaceType::other},
      {{"x", std::nullopt, mac, false}, InterfaceType::other},
      {{" \t", "802.3", mac, false}, std::nullopt},
      {{std::nullopt, "802.3", mac, false}, std::nullopt},
      {{"eth0", "802.3", std::nullopt, false}, std::nullopt},
      {{"eth0", "802.3", "00:00:00:00:00:00", false}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = interface_from_adapter(c.adapter);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.adapter.name.value_or("-");
    if (got) {
      EXPECT_EQ(got->type, *c.want) << c.adapter.media.value_or("-");
    }
  }
  EXPECT_TRUE(collect_interfaces({Adapter{" ", "802.3", mac, true}}).empty());
}

TEST(HardwareFacts, CompleteProbe) {
  auto h = hardware_facts(complete(), Ownership::personal);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->platform, "linux");
  EXPECT_EQ(h->serial_number, "SN-1");
  EXPECT_EQ(h->model_identifier, "X1");
  EXPECT_EQ(h->model_name, "Acme X1");
  EXPECT_EQ(h->cpu_arch, "x86_64");
  EXPECT_EQ(h->storage_total_bytes, 1500u);
  ASSERT_EQ(h->interfaces.size(), 1u);
  EXPECT_EQ(h->interfaces[0].hardware_mac, "52:54:00:12:34:56");
  EXPECT_TRUE(h->interfaces[0].is_primary);
  EXPECT_EQ(h->ownership, Ownership::personal);
}

TEST(HardwareFacts, RequiredMembers) {
  struct Case {
    const char* what;
    void (*change)(Posture&);
    bool identity;
  };
  const std::vector<Case> cases = {
      {"arm64", [](Posture& p) { p.processor.value->architecture = 12; }, true},
      {"x86", [](Posture& p) { p.processor.value->architecture = 0; }, false},
      {"arm", [](Posture& p) { p.processor.value->architecture = 5; }, false},
      {"no architecture", [](Posture& p) { p.processor.value->architecture.reset(); }, false},
      {"no cores", [](Posture& p) { p.processor.value->cores = 0; }, false},
      {"no memory", [](Posture& p) { p.computer_system.value->total_physical_memory = 0; }, false},
      {"no disk", [](Posture& p) { p.disk.value->sizes.clear(); }, false},
      {"blank serial", [](Posture& p) { p.bios.value->serial_number = "  "; }, false},
      {"no uuid", [](Posture& p) { p.product.value->uuid.reset(); }, false},
      {"bios denied", [](Posture& p) { p.bios = denied<Bios>(); }, false},
      {"adapters denied", [](Posture& p) { p.adapters = denied<Adapters>(); }, false},
      {"os denied", [](Posture& p) { p.os = denied<Os>(); }, true},
      {"security denied", [](Posture& p) { p.firewall = denied<Firewall>(); }, true},
      {"no adapters", [](Posture& p) { p.adapters.value->adapters.clear(); }, true},
      {"no cpu name", [](Posture& p) { p.processor.value->name = " "; }, true},
  };
  for (const auto& c : cases) {
    Posture p = complete();
    c.change(p);
    EXPECT_EQ(hardware_facts(p, Ownership::corporate).has_value(), c.identity) << c.what;
  }
  Posture blank_maker = complete();
  blank_maker.computer_system.value->manufacturer = " ";
  EXPECT_EQ(hardware_facts(blank_maker, Ownership::corporate)->model_name, "X1");
  Posture arm = complete();
  arm.processor.value->architecture = 12;
  EXPECT_EQ(hardware_facts(arm, Ownership::corporate)->cpu_arch, "arm64");
}

TEST(OsFacts, BootTimeAndUptime) {
  const snapshot_model::SensorCapabilities sensors{true, true, false, false, false};
  struct Case {
    std::optional<std::int64_t> boot;
    std::int64_t now;
    std::optional<std::uint64_t> uptime;
    std::optional<std::string> boot_time;
  };
  const std::vector<Case> cases = {
      {1'700'000'000, 1'700'000'100, 100, "2023-11-14T22:13:20Z"},
      {1'700'000'000, 1'700'000'000, 0, "2023-11-14T22:13:20Z"},
      {1'700'000'000, 1'600'000'000, std::nullopt, "2023-11-14T22:13:20Z"},
      {0, 1'700'000'000, std::nullopt, std::nullopt},
      {-5, 1'700'000'000, std::nullopt, std::nullopt},
      {std::nullopt, 1'700'000'000, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Posture p = complete();
    p.os.value->last_boot_unix = c.boot;
    auto s = os_facts(p, kAgentVersion, "healthy", sensors, c.now);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->uptime_s, c.uptime);
    EXPECT_EQ(s->boot_time, c.boot_time);
    EXPECT_EQ(s->os_build, "6.1.0-18-amd64");
    EXPECT_EQ(s->agent_version, "0.1.129");
    EXPECT_FALSE(s->level_effective);
  }
  Posture no_version = complete();
  no_version.os.value->version = "";
  EXPECT_FALSE(os_facts(no_version, kAgentVersion, "healthy", sensors, 0));
  Posture refused = complete();
  refused.os = denied<Os>();
  EXPECT_FALSE(os_facts(refused, kAgentVersion, "healthy", sensors, 0));
}

TEST(SecurityPosture, Mapping) {
  struct Case {
    const char* what;
    void (*change)(Posture&);
    const char* want;
  };
  const std::vector<Case> cases = {
      {"complete", [](Posture&) {},
       R"({"filevault_on":true,"sip_enabled":false,"gatekeeper_enabled":null,"firewall_enabled":true,"xprotect_version":null,"mdm_enrolled":false,"mdm_vendor":null,"supervised":null,"screen_lock_enabled":true,"auto_update_enabled":true,"local_admin":true})"},
      {"unencrypted, one profile off, updates off",
       [](Posture& p) {
         p.bitlocker.value->protection_status = 0;
         p.firewall.value->profiles = {true, false, true};
         p.windows_update.value->no_auto_update = 1;
       },
       R"({"filevault_on":false,"sip_enabled":false,"gatekeeper_enabled":null,"firewall_enabled":false,"xprotect_version":null,"mdm_enrolled":false,"mdm_vendor":null,"supervised":null,"screen_lock_enabled":true,"auto_update_enabled":false,"local_admin":true})"},
      {"odd values",
       [](Posture& p) {
         p.bitlocker.value->protection_status = 2;
         p.firewall.value->profiles = {true, true};
         p.windows_update.value->no_auto_update = 2;
       },
       R"({"filevault_on":null,"sip_enabled":false,"gatekeeper_enabled":null,"firewall_enabled":null,"xprotect_version":null,"mdm_enrolled":false,"mdm_vendor":null,"supervised":null,"screen_lock_enabled":true,"auto_update_enabled":true,"local_admin":true})"},
      {"refused",
       [](Posture& p) {
         p.secure_boot = denied<SecureBoot>();
         p.mdm = denied<Mdm>();
         p.windows_update = denied<WindowsUpdate>();
         p.screen_lock = denied<ScreenLock>();
         p.admin = denied<Admin>();
       },
       R"({"filevault_on":true,"sip_enabled":null,"gatekeeper_enabled":null,"firewall_enabled":true,"xprotect_version":null,"mdm_enrolled":null,"mdm_vendor":null,"supervised":null,"screen_lock_enabled":null,"auto_update_enabled":null,"local_admin":null})"},
      {"enrolled",
       [](Posture& p) {
         p.mdm.value->enrollments = {{6, "Other"}, {1, "  "}, {1, " Intune "}, {1, "Later"}};
         p.windows_update.value->no_auto_update.reset();
       },
       R"({"filevault_on":true,"sip_enabled":false,"gatekeeper_enabled":null,"firewall_enabled":true,"xprotect_version":null,"mdm_enrolled":true,"mdm_vendor":"Intune","supervised":null,"screen_lock_enabled":true,"auto_update_enabled":true,"local_admin":true})"},
      {"only state 6", [](Posture& p) { p.mdm.value->enrollments = {{6, "Other"}}; },
       R"({"filevault_on":true,"sip_enabled":false,"gatekeeper_enabled":null,"firewall_enabled":true,"xprotect_version":null,"mdm_enrolled":false,"mdm_vendor":null,"supervised":null,"screen_lock_enabled":true,"auto_update_enabled":true,"local_admin":true})"},
  };
  for (const auto& c : cases) {
    Posture p = complete();
    c.change(p);
    std::string out;
    snapshot_model::write_security_posture(out, security_posture(p));
    EXPECT_EQ(out, c.want) << c.what;
  }
}

}  // namespace
}  // namespace device
