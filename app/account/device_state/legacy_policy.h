// The legacy policy state: the five-byte record of the enforcement mode, the collection
// level and two policy flags that the OS-activity sensors, device sync and the status
// views read. The sensor start-up creates it (mode 3, or 4 when the device is enrolled);
// before that every operation here does nothing. Each operation runs under the sensor
// lock and ends by handing the record to the sensors' app discovery, which queues the
// installed AI apps' discovery events exactly on a change from paused or not enrolled to
// active and enrolled.
//
// The record is also the enforcement layer's policy word that the status views and the
// tray read (`policy_word`), and each change of the process's record is a change of the
// device's standing (`services::standing::changed()`).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace legacy_policy {

enum Mode : std::uint8_t { monitor = 0, warn = 1, strict = 2, not_enrolled = 3, enrolled_no_policy_yet = 4 };

struct LegacyPolicyState {
  std::uint8_t paused = 1;
  std::uint8_t collection_enforced = 0;
  std::uint8_t private_use_allowed = 0;
  std::uint8_t mode = not_enrolled;
  std::uint8_t level = 0;
  bool operator==(const LegacyPolicyState&) const = default;
};

// "strict" 2, "warn" 1, anything else 0 (exact comparison).
std::uint8_t mode_from_text(const std::optional<std::string>& text);

// The policy word of the enforcement layer (hooks_ffi::policy_levels): the lowest byte
// the not-active flag (`paused`), then the collection-enforced and private-use flags,
// and in bits 24 to 31 the mode. Before the record exists: inactive, mode 3.
inline constexpr std::uint32_t kWordNotInitialised = 0x0300'0001;
std::uint32_t policy_word(const std::optional<LegacyPolicyState>& record);

// The app discovery of the sensors, called under the sensor lock after each change:
// app_discovery::installed_app_events with the skip flag, the record and the time (none
// before 1970), and hooks_ffi::queue_sensor_events with what it gives.
using AppDiscovery = std::function<void(bool skip, const LegacyPolicyState& record, std::optional<std::int64_t> now_ms)>;

class SensorPolicy {
 public:
  explicit SensorPolicy(const base::Clock* clock = nullptr) : clock_(clock ? clock : &base::system_clock()) {}

  // The sensor start-up: paused, both flags 0, level 0, mode 4 when enrolled, else 3.
  void create(bool enrolled);
  // The sensors' discovery step (none: nothing is queued).
  void set_discovery(AppDiscovery discovery);
  std::optional<LegacyPolicyState> get();
  // policy_word of the record.
  std::uint32_t word();

  // From the enrolment answer.
  void apply_enrollment(const std::optional<std::string>& enforcement_mode,
                        const std::optional<std::string>& collection_level,
                        const std::optional<std::string>& effective_level, std::optional<bool> collection_enforced,
                        std::optional<bool> private_use_allowed);
  // From a refresh or status answer; `level` is the effective level when the answer has
  // one, else the collection level.
  void apply_answer(const std::optional<std::string>& durable_state, bool revoked,
                    const std::optional<std::string>& enforcement_mode, const std::optional<std::string>& level,
                    std::optional<bool> collection_enforced, std::optional<bool> private_use_allowed);
  void apply_unenrolled();
  // Start-up found a session: mode 3 becomes 4.
  void queue_app_discovery_at_start();
  // The record's level from a level name, unless the mode is 3.
  void apply_collection_level(const std::optional<std::string>& level);

 private:
  template <class F>
  void change(F&& f);

  const base::Clock* clock_;
  std::mutex mu_;
  std::optional<LegacyPolicyState> record_;
  AppDiscovery discovery_;
};

SensorPolicy& process();

}  // namespace legacy_policy

namespace status_model {

// "apps" 1, "accounts" 2, "usage" 3, "activity" 4, "content" 4; anything else 0.
std::uint8_t collection_level_rank(const std::optional<std::string>& level);

// Sets the record's level to the rank of the name, unless its mode is 3.
void apply_collection_level(legacy_policy::LegacyPolicyState& record, const std::optional<std::string>& level);

}  // namespace status_model

namespace session {

// The legacy policy operations on the process's record; each ends with a standing change.
void apply_enrollment_policy_state(const std::optional<std::string>& enforcement_mode,
                                   const std::optional<std::string>& collection_level,
                                   const std::optional<std::string>& effective_level,
                                   std::optional<bool> collection_enforced, std::optional<bool> private_use_allowed);
void apply_answer_policy_state(const std::optional<std::string>& durable_state, bool revoked,
                               const std::optional<std::string>& enforcement_mode,
                               const std::optional<std::string>& level, std::optional<bool> collection_enforced,
                               std::optional<bool> private_use_allowed);
void apply_unenrolled_policy_state();
void queue_app_discovery_at_start();

}  // namespace session
