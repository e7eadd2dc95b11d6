// The real probe script under dash and the agent's own gathering, over fixture trees with
// fake tools on PATH and over this machine (as the agent's user and as uid 65534): both
// give the same document, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "app/observe/device_info/device_info.h"
#include "core/device/facts.h"
#include "core/device/posture.h"
#include "platform/linux/test_support.h"
#include "platform/posture.h"

namespace device_info {
namespace {

namespace fs = std::filesystem;
using device::SectionStatus;
using platform::testing::TempDir;

void put(const fs::path& file, std::string_view text, mode_t mode = 0644) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  ::chmod(file.c_str(), mode);
}

// A machine below `root`: DMI, a LUKS volume under an LVM root, two adapters, a fixed
// and a removable disk, EFI with Secure Boot on, ClamAV's on-access scanner running.
void machine_tree(const fs::path& root) {
  ::chmod(root.c_str(), 0755);
  put(root / "sys/class/dmi/id/product_serial", "SN-42\n", 0400);
  put(root / "sys/class/dmi/id/product_uuid", "4C4C4544-0031-3510-8051-B2C04F4D3532\n", 0400);
  put(root / "sys/class/dmi/id/sys_vendor", "Acme\n");
  put(root / "sys/class/dmi/id/product_name", "Box 9\n");
  put(root / "etc/machine-id", "0123456789abcdef0123456789abcdef\n");
  put(root / "proc/sys/kernel/hostname", "fixture-host\n");
  put(root / "proc/sys/kernel/osrelease", "6.1.0-test\n");
  put(root / "proc/meminfo", "MemTotal:       16384 kB\nMemFree: 1 kB\n");
  std::string cpuinfo;
  for (int i = 0; i < 4; ++i)
    cpuinfo += "processor\t: " + std::to_string(i) + "\nmodel name\t: Test CPU @ 3GHz\nphysical id\t: 0\ncore id\t\t: " +
               std::to_string(i % 2) + "\n\n";
  put(root / "proc/cpuinfo", cpuinfo);
  put(root / "etc/os-release", "NAME=Fixture\nPRETTY_NAME=\"Fixture Linux 1 (test)\"\nVERSION_ID=\"1\"\n");
  put(root / "proc/stat", "cpu 1 2 3\nbtime 1700000000\n");
  put(root / "sys/block/sda/removable", "0\n");
  put(root / "sys/block/sda/size", "1000\n");
  fs::create_directories(root / "sys/block/sda/device");
  put(root / "sys/block/sr0/removable", "1\n");
  put(root / "sys/block/sr0/size", "5\n");
  fs::create_directories(root / "sys/block/sr0/device");
  put(root / "sys/block/loop0/removable", "0\n");
  put(root / "sys/block/loop0/size", "9\n");
  for (const auto& [name, mac] : {std::pair{"eth0", "52:54:00:AA:BB:CC"}, std::pair{"wlan0", "52-54-00-aa-bb-cd"}}) {
    fs::create_directories(root / "sys/class/net" / name / "device");
    put(root / "sys/class/net" / name / "type", "1\n");
    put(root / "sys/class/net" / name / "address", std::string(mac) + "\n");
  }
  fs::create_directories(root / "sys/class/net/wlan0/wireless");
  put(root / "sys/class/net/lo/type", "772\n");
  put(root / "sys/class/net/lo/address", "00:00:00:00:00:00\n");
  put(root / "proc/net/route",
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "wlan0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "eth0\t0002A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
  put(root / "proc/self/mountinfo", "25 1 253:1 / / rw,relatime - ext4 /dev/mapper/vg-root rw\n");
  put(root / "sys/dev/block/253:1/dm/uuid", "LVM-Zx9\n");
  put(root / "sys/dev/block/253:1/slaves/dm-0/dev", "253:0\n");
  put(root / "sys/dev/block/253:0/dm/uuid", "CRYPT-LUKS2-0123abcd-cryptroot\n");
  put(root / "sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c",
      std::string("\x06\x00\x00\x00\x01", 5));
  put(root / "proc/123/comm", "clamonacc\n");
  put(root / "usr/bin/unattended-upgrade", "");
}

// Fake tools: each prints `text` and exits with `code`, whatever it is asked.
void fake_tool(const fs::path& root, std::string_view name, std::string_view text, int code = 0) {
  put(root / "bin" / name,
      "#!/bin/sh\ncat <<'EOF'\n" + std::string(text) + "\nEOF\nexit " + std::to_string(code) + "\n", 0755);
}

// The script's document and the gathering's over the same tree.
std::pair<std::optional<std::string>, std::optional<std::string>> script_and_gather(const fs::path& root,
                                                                                    const std::string& home,
                                                                                    const std::string& desktop) {
  platform::posture::ProbeRun run;
  run.shell = "/usr/bin/dash";
  run.root = root.string();
  run.home = home;
  run.desktop = desktop;
  run.env = {"LC_ALL=C", "PATH=" + (root / "bin").string() + ":/usr/bin:/bin"};
  const auto script = platform::posture::run_probe(run);
  platform::posture::GatherRun native;
  native.root = root.string();
  native.home = home;
  native.desktop = desktop;
  native.tool_path = {(root / "bin").string(), "/usr/bin", "/bin"};
  return {script, platform::posture::gather(native)};
}

// The document of the tree, which the script and the gathering must give alike.
std::optional<device::Posture> probe(const fs::path& root, const std::string& home = "",
                                     const std::string& desktop = "") {
  const auto [script, text] = script_and_gather(root, home, desktop);
  EXPECT_EQ(script, text) << "the gathering differs from the script";
  if (!text) return std::nullopt;
  return device::parse_posture(*text);
}

TEST(ProbeScript, FixtureMachine) {
  TempDir t;
  machine_tree(t.path());
  fake_tool(t.path(), "ufw", "Status: active");
  fake_tool(t.path(), "systemctl", "inactive", 3);
  fake_tool(t.path(), "nft", "table inet filter {\n}");
  fake_tool(t.path(), "apt-config", "APT \"\";\nAPT::Periodic::Unattended-Upgrade \"1\";");
  put(t.path() / "bin/gsettings",
      "#!/bin/sh\ncase \"$3\" in lock-enabled) echo true ;; idle-delay) echo 'uint32 300' ;; *) exit 1 ;; esac\n",
      0755);
  auto p = probe(t.path(), "", "GNOME");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->bios.value.value_or(device::Bios{}).serial_number, "SN-42");
  ASSERT_TRUE(p->computer_system.ok());
  EXPECT_EQ(p->computer_system.value->dns_host_name, "fixture-host");
  EXPECT_EQ(p->computer_system.value->model, "Box 9");
  EXPECT_EQ(p->computer_system.value->total_physical_memory, 16384u * 1024);
  ASSERT_TRUE(p->processor.ok());
  EXPECT_EQ(p->processor.value->cores, 2u);
  EXPECT_EQ(p->processor.value->name, "Test CPU @ 3GHz");
  ASSERT_TRUE(p->os.ok());
  EXPECT_EQ(p->os.value->caption, "Fixture Linux 1 (test)");
  EXPECT_EQ(p->os.value->version, "1");
  EXPECT_EQ(p->os.value->current_build, "6.1.0-test");
  EXPECT_EQ(p->os.value->last_boot_unix, 1'700'000'000);
  ASSERT_TRUE(p->disk.ok());
  EXPECT_EQ(p->disk.value->sizes, std::vector<std::uint64_t>{512000});
  ASSERT_TRUE(p->adapters.ok());
  auto ifaces = device::collect_interfaces(p->adapters.value->adapters);
  ASSERT_EQ(ifaces.size(), 2u);
  EXPECT_EQ(ifaces[0].name, "eth0");
  EXPECT_EQ(ifaces[0].type, snapshot_model::InterfaceType::ethernet);
  EXPECT_EQ(ifaces[0].hardware_mac, "52:54:00:aa:bb:cc");
  EXPECT_TRUE(ifaces[0].is_primary);
  EXPECT_EQ(ifaces[1].type, snapshot_model::InterfaceType::wifi);
  EXPECT_FALSE(ifaces[1].is_primary);

  auto posture = device::security_posture(*p);
  EXPECT_EQ(posture.filevault_on, true);
  EXPECT_EQ(posture.sip_enabled, true);
  EXPECT_EQ(posture.gatekeeper_enabled, true);
  EXPECT_EQ(posture.firewall_enabled, true);
  EXPECT_EQ(posture.mdm_enrolled, false);
  EXPECT_EQ(posture.auto_update_enabled, true);
  EXPECT_EQ(posture.local_admin, ::geteuid() == 0 ? std::optional<bool>(true) : posture.local_admin);
  EXPECT_EQ(posture.screen_lock_enabled, true);
  EXPECT_EQ(device::posture_level(*p), device::PostureStatus::available);
  auto identity = device::hardware_facts(*p, snapshot_model::Ownership::corporate);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->model_name, "Acme Box 9");
  EXPECT_EQ(identity->hardware_uuid, "4C4C4544-0031-3510-8051-B2C04F4D3532");
}

// Texts read from the machine reach the document as JSON strings whatever bytes they hold.
TEST(ProbeScript, TextsAreEscaped) {
  TempDir t;
  machine_tree(t.path());
  put(t.path() / "sys/class/dmi/id/sys_vendor", "A\t\"b\"\\c\n");
  put(t.path() / "sys/class/dmi/id/product_name", std::string("Bo\x01x\xff \xc3\xa9\n"));
  auto p = probe(t.path());
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->computer_system.ok());
  EXPECT_EQ(p->computer_system.value->manufacturer, "A\t\"b\"\\c");
  EXPECT_EQ(p->computer_system.value->model, "Box \xc3\xa9");
}

// A probe that overruns its deadline gives nothing, and so does the device record built
// on it, with the posture status degraded.
TEST(ProbeScript, OverrunGivesNothing) {
  TempDir t;
  machine_tree(t.path());
  put(t.path() / "bin/ufw", "#!/bin/sh\nsleep 30\n", 0755);
  platform::posture::ProbeRun run;
  run.shell = "/usr/bin/dash";
  run.root = t.path().string();
  run.env = {"LC_ALL=C", "PATH=" + (t.path() / "bin").string() + ":/usr/bin:/bin"};
  run.timeout = std::chrono::milliseconds(500);
  EXPECT_FALSE(platform::posture::run_probe(run));
  device_info::PostureCell cell;
  device_info::HardwareCache cache;
  cell.set(device::PostureStatus::available);
  auto record = device_info::build_device_record([&] { return platform::posture::run_probe(run); },
                                                 snapshot_model::Ownership::corporate, "healthy", {}, 0, {&cell, &cache});
  EXPECT_FALSE(record);
  EXPECT_EQ(cell.get(), device::PostureStatus::degraded);

  // The gathering: a tool that overruns the whole deadline gives nothing; one that
  // overruns only its own fails its section alone.
  platform::posture::GatherRun gather;
  gather.root = t.path().string();
  gather.tool_path = {(t.path() / "bin").string(), "/usr/bin", "/bin"};
  gather.timeout = std::chrono::milliseconds(500);
  EXPECT_FALSE(platform::posture::gather(gather));
  gather.timeout = platform::posture::kProbeTimeout;
  gather.tool_timeout = std::chrono::milliseconds(300);
  fake_tool(t.path(), "nft", "table inet filter {\n}");
  const auto text = platform::posture::gather(gather);
  ASSERT_TRUE(text);
  const auto p = device::parse_posture(*text);
  ASSERT_TRUE(p) << *text;
  EXPECT_EQ(device::security_posture(*p).firewall_enabled, false) << "from nft alone";
  EXPECT_TRUE(p->os.ok());
}

struct FirewallCase {
  const char* what;
  std::vector<std::tuple<std::string, std::string, int>> tools;
  SectionStatus status;
  std::optional<bool> enabled;
};

TEST(ProbeScript, FirewallAndRootVolume) {
  const std::string refused = "Error: Could not process rule: Operation not permitted";
  const std::vector<FirewallCase> cases = {
      {"refused nft, nothing else", {{"nft", refused, 1}, {"systemctl", "inactive", 3}}, SectionStatus::denied, {}},
      {"refused ufw and nft",
       {{"ufw", "ERROR: You need to be root to run this script", 1}, {"nft", refused, 1}},
       SectionStatus::denied,
       {}},
      {"firewalld", {{"nft", refused, 1}, {"systemctl", "active", 0}}, SectionStatus::ok, true},
      {"drop policy", {{"nft", "table inet f {\n chain input {\n  type filter hook input priority 0; policy drop;\n }\n}", 0}},
       SectionStatus::ok, true},
      {"reject rule",
       {{"nft", "table inet f {\n chain input {\n  type filter hook input priority 0; policy accept;\n  tcp dport 22 reject\n }\n}", 0}},
       SectionStatus::ok, true},
      {"drop only on output",
       {{"nft", "table inet f {\n chain input {\n  type filter hook input priority 0; policy accept;\n }\n chain out {\n  type filter hook output priority 0; policy drop;\n }\n}", 0}},
       SectionStatus::ok, false},
      {"ufw inactive", {{"ufw", "Status: inactive", 0}, {"systemctl", "inactive", 3}}, SectionStatus::ok, false},
  };
  for (const auto& c : cases) {
    TempDir t;
    machine_tree(t.path());
    put(t.path() / "proc/self/mountinfo", "25 1 0:31 / / rw - overlay overlay rw\n");
    for (const auto& [name, text, code] : c.tools) fake_tool(t.path(), name, text, code);
    auto p = probe(t.path());
    ASSERT_TRUE(p) << c.what;
    EXPECT_EQ(p->firewall.status, c.status) << c.what;
    EXPECT_EQ(device::security_posture(*p).firewall_enabled, c.enabled) << c.what;
    if (c.status == SectionStatus::denied) {
      EXPECT_EQ(device::posture_level(*p), device::PostureStatus::permission_denied);
    }
    EXPECT_EQ(p->bitlocker.status, SectionStatus::error) << "root on no block device";
  }
  TempDir plain;
  machine_tree(plain.path());
  put(plain.path() / "proc/self/mountinfo", "25 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
  fs::create_directories(plain.path() / "sys/dev/block/8:1");
  auto p = probe(plain.path());
  ASSERT_TRUE(p);
  EXPECT_EQ(device::security_posture(*p).filevault_on, false);
}

TEST(ProbeScript, SilencedSourcesOnlyWhenMissing) {
  TempDir t;
  machine_tree(t.path());
  fs::remove_all(t.path() / "sys/firmware");
  fs::remove_all(t.path() / "usr");
  fake_tool(t.path(), "apt-config", "APT::Periodic::Unattended-Upgrade \"0\";");
  fake_tool(t.path(), "gsettings", "No such schema", 1);
  put(t.path() / "home/u/.config/kscreenlockerrc", "[Daemon]\nAutolock=false\n");
  auto p = probe(t.path(), (t.path() / "home/u").string(), "KDE");
  ASSERT_TRUE(p);
  auto posture = device::security_posture(*p);
  EXPECT_EQ(posture.sip_enabled, false);  // no EFI: no Secure Boot
  EXPECT_EQ(posture.auto_update_enabled, false);
  EXPECT_EQ(posture.screen_lock_enabled, false);
  EXPECT_EQ(posture.mdm_enrolled, false);

  fake_tool(t.path(), "apt-config", "E: Could not open lock file - open (13: Permission denied)", 100);
  put(t.path() / "sys/firmware/efi/.keep", "");
  fake_tool(t.path(), "mokutil", "EFI variables are not supported on this system: Permission denied", 1);
  p = probe(t.path());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->windows_update.status, SectionStatus::denied);
  EXPECT_EQ(p->secure_boot.status, SectionStatus::denied);
  posture = device::security_posture(*p);
  EXPECT_EQ(posture.auto_update_enabled, std::nullopt);
  EXPECT_EQ(posture.sip_enabled, std::nullopt);
  EXPECT_EQ(device::posture_level(*p), device::PostureStatus::permission_denied);
}

// The screen lock is known only from what runs: the settings of the desktop that is the
// session, else a locker the user runs. GNOME's schema answers "locks" wherever it is
// installed (a browser's dependencies pull it in), so without a GNOME session it says
// nothing.
TEST(ProbeScript, ScreenLockFollowsTheSession) {
  const std::string gsettings_lock = "#!/bin/sh\ncase \"$3\" in lock-enabled) echo true ;; idle-delay) echo 'uint32 300' ;; *) exit 1 ;; esac\n";
  const std::string gsettings_missing = "#!/bin/sh\necho 'No such schema'\nexit 1\n";
  const std::string gsettings_off = "#!/bin/sh\ncase \"$3\" in lock-enabled) echo false ;; idle-delay) echo 'uint32 300' ;; *) exit 1 ;; esac\n";
  struct Case {
    const char* what;
    std::string desktop;                                   // XDG_CURRENT_DESKTOP
    std::vector<std::pair<std::string, bool>> processes;  // comm, run by another user
    std::vector<std::pair<std::string, std::string>> files;  // below the home folder
    std::string gsettings;  // the gsettings program
    std::optional<bool> enabled;
  };
  const std::vector<Case> cases = {
      {"Openbox, no locker, GNOME's schema installed", "", {{"openbox", false}}, {}, gsettings_lock, std::nullopt},
      {"Openbox named as the desktop", "Openbox", {{"openbox", false}}, {}, gsettings_lock, std::nullopt},
      {"GNOME named as the desktop", "ubuntu:GNOME", {}, {}, gsettings_lock, true},
      {"GNOME's lock switched off", "GNOME", {}, {}, gsettings_off, false},
      {"GNOME found by its shell", "", {{"gnome-shell", false}}, {}, gsettings_lock, true},
      {"GNOME session without its settings", "GNOME", {}, {}, gsettings_missing, std::nullopt},
      {"another user's GNOME shell", "", {{"gnome-shell", true}}, {}, gsettings_lock, std::nullopt},
      {"KDE with autolock off", "KDE", {}, {{".config/kscreenlockerrc", "[Daemon]\nAutolock=false\n"}}, gsettings_lock,
       false},
      {"KDE by its shell, default settings", "", {{"plasmashell", false}}, {}, gsettings_missing, true},
      {"xss-lock under Openbox", "", {{"openbox", false}, {"xss-lock", false}}, {}, gsettings_lock, true},
      {"swayidle", "sway", {{"swayidle", false}}, {}, gsettings_missing, true},
      {"xscreensaver without locking", "", {{"xscreensaver", false}}, {}, gsettings_missing, false},
      {"xscreensaver that locks", "", {{"xscreensaver", false}}, {{".xscreensaver", "timeout:\t0:10:00\nlock:\t\tTrue\n"}},
       gsettings_missing, true},
      {"another user's locker", "", {{"xss-lock", true}}, {}, gsettings_missing, std::nullopt},
  };
  const bool root = platform::testing::running_as_root();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool needs_other_user = false;
    for (const auto& [comm, other] : c.processes) needs_other_user = needs_other_user || other;
    if (needs_other_user && !root) continue;  // only root can make another user's process folder
    TempDir t;
    machine_tree(t.path());
    int pid = 200;
    for (const auto& [comm, other] : c.processes) {
      const fs::path folder = t.path() / "proc" / std::to_string(pid++);
      put(folder / "comm", comm + "\n");
      if (other) {
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
      }
    }
    const fs::path home = t.path() / "home/u";
    fs::create_directories(home);
    for (const auto& [rel, text] : c.files) put(home / rel, text);
    put(t.path() / "bin/gsettings", c.gsettings, 0755);
    const auto p = probe(t.path(), home.string(), c.desktop);
    ASSERT_TRUE(p);
    EXPECT_EQ(device::security_posture(*p).screen_lock_enabled, c.enabled);
  }
}

// Trees that take the less common roads of each section: the gathering gives the
// script's document for every one of them.
TEST(ProbeScript, GatheringMatchesTheScript) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::string home;  // below the root
    std::string desktop;
  };
  const auto rm = [](const fs::path& p) { fs::remove_all(p); };
  const std::vector<Case> cases = {
      {"no DMI: device-tree serial and model, machine-id uuid",
       [&](const fs::path& r) {
         rm(r / "sys/class/dmi");
         put(r / "proc/device-tree/serial-number", std::string("dt-77\0", 6));
         put(r / "proc/device-tree/model", std::string("Board \"x\"\0", 11));
       }, "", ""},
      {"machine id of the wrong length and no DMI",
       [&](const fs::path& r) {
         rm(r / "sys/class/dmi");
         put(r / "etc/machine-id", "abc\n");
       }, "", ""},
      {"nothing names the machine", [&](const fs::path& r) {
         rm(r / "sys/class/dmi");
         rm(r / "etc/machine-id");
       }, "", ""},
      {"no hostname, no meminfo", [&](const fs::path& r) {
         rm(r / "proc/sys/kernel/hostname");
         rm(r / "proc/meminfo");
       }, "", ""},
      {"meminfo without a number",
       [&](const fs::path& r) { put(r / "proc/meminfo", "MemFree: 1 kB\nMemTotal: lots\n"); }, "", ""},
      {"cpuinfo without core ids, colons in the name",
       [&](const fs::path& r) {
         put(r / "proc/cpuinfo", "processor : 0\nmodel name : ARMv8: rev 1 (v8l)\n\nprocessor : 1\n");
       }, "", ""},
      {"os-release under /usr/lib, single quotes, build id",
       [&](const fs::path& r) {
         rm(r / "etc/os-release");
         put(r / "usr/lib/os-release", "PRETTY_NAME='Rolling'\nBUILD_ID=rolling\nVERSION_ID=\n");
         put(r / "proc/stat", "cpu 1\nbtime soon\n");
       }, "", ""},
      {"no os-release", [&](const fs::path& r) { rm(r / "etc/os-release"); }, "", ""},
      {"disk sizes that are not numbers, no routes",
       [&](const fs::path& r) {
         put(r / "sys/block/sdb/removable", "0\n");
         put(r / "sys/block/sdb/size", "big\n");
         fs::create_directories(r / "sys/block/sdb/device");
         rm(r / "proc/net/route");
       }, "", ""},
      {"no sys/block, no sys/class/net", [&](const fs::path& r) {
         rm(r / "sys/block");
         rm(r / "sys/class/net");
       }, "", ""},
      {"root on a plain partition, two mounts on /",
       [&](const fs::path& r) {
         put(r / "proc/self/mountinfo",
             "25 1 253:1 / / rw - ext4 /dev/mapper/vg-root rw\n26 25 8:2 / / rw - ext4 /dev/sda2 rw\n");
         fs::create_directories(r / "sys/dev/block/8:2");
       }, "", ""},
      {"root device missing below sys", [&](const fs::path& r) { rm(r / "sys/dev/block/253:1"); }, "", ""},
      {"Secure Boot off",
       [&](const fs::path& r) {
         put(r / "sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c",
             std::string("\x06\x00\x00\x00\x00", 5));
       }, "", ""},
      {"Secure Boot variable too short",
       [&](const fs::path& r) {
         put(r / "sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c", "ab");
       }, "", ""},
      {"EFI without the variable, mokutil says enabled",
       [&](const fs::path& r) {
         rm(r / "sys/firmware/efi/efivars");
         put(r / "sys/firmware/efi/.keep", "");
         fake_tool(r, "mokutil", "SecureBoot enabled");
       }, "", ""},
      {"no scanner, unattended upgrades off", [&](const fs::path& r) {
         rm(r / "proc/123");
         fake_tool(r, "apt-config", "APT::Periodic::Unattended-Upgrade \"0\";");
       }, "", ""},
      {"KDE by ksmserver, lock setting unreadable",
       [&](const fs::path& r) {
         put(r / "proc/300/comm", "ksmserver\n");
         put(r / "home/u/.config/kscreenlockerrc", "Autolock=false\n", 0);
       },
       "home/u", ""},
      {"xscreensaver, lock set twice", [&](const fs::path& r) {
         put(r / "proc/300/comm", "xscreensaver\n");
         put(r / "home/u/.xscreensaver", "lock: True\nlock:\tFalse\n");
       },
       "home/u", ""},
      {"GNOME with the idle delay zero",
       [&](const fs::path& r) {
         put(r / "bin/gsettings",
             "#!/bin/sh\ncase \"$3\" in lock-enabled) echo true ;; idle-delay) echo 'uint32 0' ;; esac\n", 0755);
       },
       "", "GNOME"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    machine_tree(t.path());
    c.change(t.path());
    const std::string home = c.home.empty() ? "" : (t.path() / c.home).string();
    const auto [script, text] = script_and_gather(t.path(), home, c.desktop);
    ASSERT_TRUE(text);
    EXPECT_EQ(script, text);
    EXPECT_TRUE(device::parse_posture(*text)) << *text;
  }
}

// DMI is root-only: another user gets the machine id with its source, or a refusal.
TEST(ProbeScript, UnreadableDmi) {
  if (!platform::testing::running_as_root()) GTEST_SKIP() << "needs root to run the probe as uid 65534";
  TempDir t;
  machine_tree(t.path());
  const auto same = [&]() -> std::string {
    const auto [script, text] = script_and_gather(t.path(), "", "");
    return script == text ? "" : "the gathering differs from the script: " + script.value_or("-") + " / " +
                                     text.value_or("-");
  };
  std::string problem = platform::testing::run_as_user(65534, [&]() -> std::string {
    if (auto d = same(); !d.empty()) return d;
    auto p = probe(t.path());
    if (!p) return "no document";
    if (!p->bios.ok() || p->bios.value->serial_number != "0123456789abcdef0123456789abcdef") return "bios";
    if (!p->product.ok() || p->product.value->uuid != "01234567-89ab-cdef-0123-456789abcdef") return "product";
    return "";
  });
  EXPECT_EQ(problem, "");
  ::chmod((t.path() / "etc/machine-id").c_str(), 0400);
  problem = platform::testing::run_as_user(65534, [&]() -> std::string {
    if (auto d = same(); !d.empty()) return d;
    auto p = probe(t.path());
    if (!p) return "no document";
    if (p->bios.status != SectionStatus::denied) return "bios not denied";
    if (p->product.status != SectionStatus::denied) return "product not denied";
    return "";
  });
  EXPECT_EQ(problem, "");
}

// This machine, as the tests' user and as uid 65534: a whole document within the
// runner's deadline, with every refusal a denial, and the script's document the same.
TEST(ProbeScript, ThisMachine) {
  platform::posture::ProbeRun script_run;
  script_run.desktop = std::getenv("XDG_CURRENT_DESKTOP") ? std::getenv("XDG_CURRENT_DESKTOP") : "";
  const auto same = [&]() -> std::string {
    platform::posture::GatherRun run;
    run.desktop = script_run.desktop;
    const auto script = platform::posture::run_probe(script_run);
    const auto text = platform::posture::gather(run);
    return script == text ? "" : "the gathering differs from the script: " + script.value_or("-") + " / " +
                                     text.value_or("-");
  };
  EXPECT_EQ(same(), "");
  auto text = platform::posture::machine_probe()();
  ASSERT_TRUE(text);
  auto p = device::parse_posture(*text);
  ASSERT_TRUE(p) << *text;
  EXPECT_TRUE(p->os.ok()) << *text;
  EXPECT_TRUE(p->mdm.ok());
  if (!platform::testing::running_as_root()) return;
  const std::string problem = platform::testing::run_as_user(65534, [&] {
    if (auto d = same(); !d.empty()) return d;
    auto t = platform::posture::machine_probe()();
    if (!t) return std::string("no output");
    return device::parse_posture(*t) ? std::string() : "not a document: " + *t;
  });
  EXPECT_EQ(problem, "");
}

}  // namespace
}  // namespace device_info
