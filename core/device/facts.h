// The device facts made from one posture document (posture.h): the hardware identity with
// its network interfaces, the OS and agent state and the security posture (records of
// core/snapshot_model/). Pure functions; the builder that runs the probe and keeps the
// identity for six hours is app/observe/device_info/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/device/posture.h"
#include "core/snapshot_model/records.h"

namespace device {

// The agent's version as the device record states it.
inline constexpr std::string_view kAgentVersion = "0.1.129";

// What the agent knows of the computer after one probe: a record is whole or there is
// none. The network detail is never filled on this platform.
struct DeviceRecord {
  snapshot_model::OsAgentState state;
  snapshot_model::HardwareIdentity identity;
  snapshot_model::SecurityPosture posture;
  std::optional<snapshot_model::NetworkDetail> network;
  bool operator==(const DeviceRecord&) const = default;
};

// The text with Unicode white space removed from both ends; none when absent or blank.
std::optional<std::string> trimmed_text(const std::optional<std::string>& text);

// Six two-character pairs of a 12-character text, joined with colons.
std::string split_hex_pairs(std::string_view twelve);
// Hyphens, full stops and colons removed (nothing else, not even blanks), ASCII letters
// lowered; exactly 12 hexadecimal digits, not all zero, written aa:bb:cc:dd:ee:ff.
std::optional<std::string> normalize_mac(std::string_view mac);

// One adapter as an interface: skipped (none) without a name or a MAC that normalises.
// The type is wifi for media with "802.11", "wireless" or "wi-fi", ethernet for "802.3" or
// "ethernet" (ASCII letters compared lower-cased), other otherwise.
std::optional<snapshot_model::NetworkInterface> interface_from_adapter(const Adapter& adapter);
std::vector<snapshot_model::NetworkInterface> collect_interfaces(const std::vector<Adapter>& adapters);

// None unless bios, product, computer_system, processor, disk and adapters are ok and the
// serial number, UUID, both host names, the model, an architecture of 9 or 12, the core
// count, the memory and a non-zero storage total are there. `platform` is the build's.
std::optional<snapshot_model::HardwareIdentity> hardware_facts(const Posture& posture,
                                                               snapshot_model::Ownership ownership);

// None unless os is ok with caption, version and current build. The uptime when the boot
// time is after 0 and not after `now`; the boot time text when it is after 0.
std::optional<snapshot_model::OsAgentState> os_facts(const Posture& posture, std::string_view agent_version,
                                                     std::string_view agent_health,
                                                     const snapshot_model::SensorCapabilities& sensors,
                                                     std::int64_t now);

// Never fails: a section that is not ok gives null for its facts.
snapshot_model::SecurityPosture security_posture(const Posture& posture);

}  // namespace device
