#include "core/device/facts.h"

#include "base/time_text.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "core/rdl/envelope.h"

namespace device {
namespace {

using snapshot_model::InterfaceType;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::optional<std::string> trimmed_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = base::unicode::trim_white_space(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::string split_hex_pairs(std::string_view t) {
  std::string out;
  for (std::size_t i = 0; i + 1 < t.size() && i < 12; i += 2) {
    if (i) out += ':';
    out.append(t.substr(i, 2));
  }
  return out;
}

std::optional<std::string> normalize_mac(std::string_view mac) {
  std::string digits;
  for (char c : mac)
    if (c != '-' && c != '.' && c != ':') digits += c;
  digits = base::ascii::lower(digits);
  if (digits.size() != 12) return std::nullopt;
  bool nonzero = false;
  for (char c : digits) {
    if (!is_hex(c)) return std::nullopt;
    if (c != '0') nonzero = true;
  }
  if (!nonzero) return std::nullopt;
  return split_hex_pairs(digits);
}

std::optional<snapshot_model::NetworkInterface> interface_from_adapter(const Adapter& a) {
  auto name = trimmed_text(a.name);
  if (!name) return std::nullopt;
  if (!a.mac) return std::nullopt;
  auto mac = normalize_mac(*a.mac);
  if (!mac) return std::nullopt;
  const std::string media = base::ascii::lower(a.media.value_or(""));
  InterfaceType type = InterfaceType::other;
  if (media.find("802.11") != std::string::npos || media.find("wireless") != std::string::npos ||
      media.find("wi-fi") != std::string::npos) {
    type = InterfaceType::wifi;
  } else if (media.find("802.3") != std::string::npos || media.find("ethernet") != std::string::npos) {
    type = InterfaceType::ethernet;
  }
  return snapshot_model::NetworkInterface{std::move(*name), type, std::move(*mac), a.primary};
}

std::vector<snapshot_model::NetworkInterface> collect_interfaces(const std::vector<Adapter>& adapters) {
  std::vector<snapshot_model::NetworkInterface> out;
  for (const Adapter& a : adapters)
    if (auto i = interface_from_adapter(a)) out.push_back(std::move(*i));
  return out;
}

std::optional<snapshot_model::HardwareIdentity> hardware_facts(const Posture& p, snapshot_model::Ownership ownership) {
  if (!p.bios.ok() || !p.product.ok() || !p.computer_system.ok() || !p.processor.ok() || !p.disk.ok() ||
      !p.adapters.ok()) {
    return std::nullopt;
  }
  const ComputerSystem& cs = *p.computer_system.value;
  const Processor& cpu = *p.processor.value;
  snapshot_model::HardwareIdentity h;
  h.platform = std::string(rdl::envelope::platform_word());
  h.ownership = ownership;
  auto serial = trimmed_text(p.bios.value->serial_number);
  auto uuid = trimmed_text(p.product.value->uuid);
  auto host = trimmed_text(cs.dns_host_name);
  auto computer = trimmed_text(cs.name);
  auto model = trimmed_text(cs.model);
  if (!serial || !uuid || !host || !computer || !model) return std::nullopt;
  if (!cpu.architecture || (*cpu.architecture != 9 && *cpu.architecture != 12)) return std::nullopt;
  if (!cpu.cores || *cpu.cores == 0) return std::nullopt;
  if (!cs.total_physical_memory || *cs.total_physical_memory == 0) return std::nullopt;
  std::uint64_t storage = 0;
  for (std::uint64_t s : p.disk.value->sizes) storage += s;  // wraps as unsigned 64-bit
  if (storage == 0) return std::nullopt;
  h.serial_number = std::move(*serial);
  h.hardware_uuid = std::move(*uuid);
  h.hostname = std::move(*host);
  h.computer_name = std::move(*computer);
  const auto maker = trimmed_text(cs.manufacturer);
  h.model_name = maker ? *maker + " " + *model : *model;
  h.model_identifier = std::move(*model);
  h.chip = trimmed_text(cpu.name);
  h.cpu_arch = *cpu.architecture == 9 ? "x86_64" : "arm64";
  h.cpu_cores = *cpu.cores;
  h.memory_bytes = *cs.total_physical_memory;
  h.storage_total_bytes = storage;
  h.interfaces = collect_interfaces(p.adapters.value->adapters);
  return h;
}

std::optional<snapshot_model::OsAgentState> os_facts(const Posture& p, std::string_view agent_version,
                                                     std::string_view agent_health,
                                                     const snapshot_model::SensorCapabilities& sensors,
                                                     std::int64_t now) {
  if (!p.os.ok()) return std::nullopt;
  const Os& os = *p.os.value;
  auto caption = trimmed_text(os.caption);
  auto version = trimmed_text(os.version);
  auto build = trimmed_text(os.current_build);
  if (!caption || !version || !build) return std::nullopt;
  snapshot_model::OsAgentState s;
  s.os_name = std::move(*caption);
  s.os_version = std::move(*version);
  s.os_build = std::move(*build);
  s.agent_version = std::string(agent_version);
  s.agent_health = std::string(agent_health);
  s.sensor_capabilities = sensors;
  if (os.last_boot_unix && *os.last_boot_unix > 0) {
    const std::int64_t boot = *os.last_boot_unix;
    if (boot <= now) s.uptime_s = static_cast<std::uint64_t>(now - boot);
    s.boot_time = usage::format_utc_timestamp(boot);
  }
  return s;
}

snapshot_model::SecurityPosture security_posture(const Posture& p) {
  snapshot_model::SecurityPosture s;
  s.explicit_unknowns = true;
  if (p.bitlocker.ok()) {
    const auto& st = p.bitlocker.value->protection_status;
    if (st == 1) s.filevault_on = true;
    if (st == 0) s.filevault_on = false;
  }
  if (p.secure_boot.ok()) s.sip_enabled = p.secure_boot.value->enabled;
  if (p.defender.ok()) s.gatekeeper_enabled = p.defender.value->realtime_protection;
  if (p.firewall.ok()) {
    const auto& profiles = p.firewall.value->profiles;
    if (profiles.size() == 3) s.firewall_enabled = profiles[0] && profiles[1] && profiles[2];
  }
  if (p.mdm.ok()) {
    bool enrolled = false;
    for (const Enrollment& e : p.mdm.value->enrollments) {
      if (e.state != 1) continue;
      enrolled = true;
      if (!s.mdm_vendor) s.mdm_vendor = trimmed_text(e.provider_id);
    }
    s.mdm_enrolled = enrolled;
  }
  if (p.screen_lock.ok()) s.screen_lock_enabled = p.screen_lock.value->enabled;
  if (p.windows_update.ok()) s.auto_update_enabled = p.windows_update.value->no_auto_update != 1;
  if (p.admin.ok()) s.local_admin = p.admin.value->is_admin;
  return s;
}

}  // namespace device
