// The device record: the posture probe run once per build, its document read, the
// posture status published for the platform capabilities (`device_posture`), and the
// device facts made from it (core/device/facts.h). The hardware identity stays in a
// process-wide cache for up to six hours per ownership, so a device keeps its identity
// across syncs while single identity sections of later probes fail; the OS state and the
// security posture always come from the probe just run.
//
// Enrollment and device sync call `build_device_record`, possibly at the same time. The
// cache and the status cell have a mutex each; neither is held while the probe runs or an
// identity is built, and the two are never held together.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "core/device/facts.h"
#include "core/device/posture.h"
#include "platform/posture.h"

namespace device_info {

// An identity cached at least this many whole seconds ago is rebuilt.
inline constexpr std::int64_t kIdentityMaxAgeSecs = 21'600;

// The last posture status, "degraded" until a probe has been read.
class PostureCell {
 public:
  device::PostureStatus get() const;
  void set(device::PostureStatus status);

 private:
  mutable std::mutex mu_;
  device::PostureStatus status_ = device::PostureStatus::degraded;
};

// The last identity built from a probe, with the monotonic instant it was stored and the
// ownership it was built for.
class HardwareCache {
 public:
  explicit HardwareCache(const base::Clock* clock = nullptr) : clock_(clock ? clock : &base::system_clock()) {}
  // A copy of the identity when it is younger than six hours and was built for `ownership`.
  std::optional<snapshot_model::HardwareIdentity> fresh(snapshot_model::Ownership ownership) const;
  void store(const snapshot_model::HardwareIdentity& identity, snapshot_model::Ownership ownership);

 private:
  const base::Clock* clock_;
  mutable std::mutex mu_;
  std::optional<snapshot_model::HardwareIdentity> identity_;
  std::int64_t captured_ms_ = 0;
  snapshot_model::Ownership ownership_ = snapshot_model::Ownership::corporate;
};

// The process's cell and cache.
PostureCell& posture_cell();
HardwareCache& hardware_cache();

struct BuildDeps {
  PostureCell* cell = &posture_cell();
  HardwareCache* cache = &hardware_cache();
};

// Runs `probe` and builds the record: nothing (status degraded) when the probe gives no
// text or no usable document; otherwise the status is published first, then the identity
// comes from the cache or fresh from the document (nothing when it cannot be built), the
// state from the document (nothing when it cannot be built) and the posture.
std::optional<device::DeviceRecord> build_device_record(const platform::posture::PostureProbe& probe,
                                                        snapshot_model::Ownership ownership,
                                                        std::string_view agent_health,
                                                        const snapshot_model::SensorCapabilities& sensors,
                                                        std::int64_t now, BuildDeps deps = {});

// The record enrollment sends: health "healthy", every sensor capability false.
std::optional<device::DeviceRecord> enrollment_record(const platform::posture::PostureProbe& probe,
                                                      snapshot_model::Ownership ownership, std::int64_t now);

}  // namespace device_info
