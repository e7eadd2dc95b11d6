#include "app/observe/device_info/device_info.h"

namespace device_info {

device::PostureStatus PostureCell::get() const {
  std::lock_guard lock(mu_);
  return status_;
}

void PostureCell::set(device::PostureStatus status) {
  std::lock_guard lock(mu_);
  status_ = status;
}

std::optional<snapshot_model::HardwareIdentity> HardwareCache::fresh(snapshot_model::Ownership ownership) const {
  const std::int64_t now = clock_->monotonic_ms();
  std::lock_guard lock(mu_);
  if (!identity_ || ownership_ != ownership) return std::nullopt;
  const std::int64_t age_secs = (now - captured_ms_) / 1000;
  if (age_secs >= kIdentityMaxAgeSecs) return std::nullopt;
  return identity_;
}

void HardwareCache::store(const snapshot_model::HardwareIdentity& identity, snapshot_model::Ownership ownership) {
  const std::int64_t now = clock_->monotonic_ms();
  std::lock_guard lock(mu_);
  identity_ = identity;
  captured_ms_ = now;
  ownership_ = ownership;
}

PostureCell& posture_cell() {
  static PostureCell cell;
  return cell;
}

HardwareCache& hardware_cache() {
  static HardwareCache cache;
  return cache;
}

std::optional<device::DeviceRecord> build_device_record(const platform::posture::PostureProbe& probe,
                                                        snapshot_model::Ownership ownership,
                                                        std::string_view agent_health,
                                                        const snapshot_model::SensorCapabilities& sensors,
                                                        std::int64_t now, BuildDeps deps) {
  std::optional<std::string> text = probe ? probe() : std::nullopt;
  std::optional<device::Posture> posture = text ? device::parse_posture(*text) : std::nullopt;
  if (!posture) {
    deps.cell->set(device::PostureStatus::degraded);
    return std::nullopt;
  }
  deps.cell->set(device::posture_level(*posture));

  std::optional<snapshot_model::HardwareIdentity> identity = deps.cache->fresh(ownership);
  if (!identity) {
    identity = device::hardware_facts(*posture, ownership);
    if (!identity) return std::nullopt;
    deps.cache->store(*identity, ownership);
  }
  auto state = device::os_facts(*posture, device::kAgentVersion, agent_health, sensors, now);
  if (!state) return std::nullopt;
  return device::DeviceRecord{std::move(*state), std::move(*identity), device::security_posture(*posture),
                              std::nullopt};
}

std::optional<device::DeviceRecord> enrollment_record(const platform::posture::PostureProbe& probe,
                                                      snapshot_model::Ownership ownership, std::int64_t now) {
  return build_device_record(probe, ownership, "healthy", {}, now < 0 ? 0 : now);
}

}  // namespace device_info
