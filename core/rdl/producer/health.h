// The producer's reports on itself: the hourly `system.heartbeat`, `system.collector.error`
// events and the named anomaly counts that ride on the next heartbeat; and the per-sensor
// status records of the heartbeat.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "core/rdl/producer/producer.h"

namespace rdl {

enum class SensorKind : std::uint8_t {
  app_detection = 0,
  installed_apps = 1,
  force_terminate = 2,
  clipboard = 3,
  secret_store = 4,
  login_item = 5,
  hooks_abi = 6,
  device_posture = 7,
};

enum class SensorStatus : std::uint8_t { available = 0, unsupported = 1, permission_denied = 2, degraded = 3 };

std::string_view sensor_kind_word(SensorKind kind);
std::string_view sensor_status_word(SensorStatus status);

struct SensorHealth {
  SensorKind sensor = SensorKind::app_detection;
  SensorStatus status = SensorStatus::available;
  std::optional<std::string> last_ok_ts;  // YYYY-MM-DDTHH:MM:SSZ
  std::optional<std::string> scope;
};

// {sensor, status[, last_ok_ts][, scope]}, members in byte order of their names.
base::Json write_sensor_health(const SensorHealth& record);

struct HealthReport {
  std::string status = "healthy";
  std::string sensor;
  std::vector<SensorHealth> sensors;
  std::optional<std::string> error_code;
  std::optional<std::string> detail;
};

// One record per kind 0..7 found in `capabilities` (first pair of a kind wins); an
// available sensor's last-OK time becomes `now_secs`. The last-OK times are process-wide.
std::vector<SensorHealth> sensor_health_records(const std::vector<std::pair<SensorStatus, SensorKind>>& capabilities,
                                                std::int64_t now_secs);

// Forgets the process-wide last-OK times (tests).
void reset_sensor_last_ok_for_tests();

namespace producer {

inline constexpr std::size_t kMaxAnomalyNames = 32;

void queue_heartbeat(Producer& p, HealthReport report, std::int64_t now);
void queue_collector_error(Producer& p, std::string_view code, std::optional<std::string_view> detail,
                           std::int64_t now);
void count_anomaly(Producer& p, std::string_view name, std::uint64_t count);

// The first `max_scalars` Unicode scalar values of `text` (ill-formed bytes made U+FFFD).
std::string first_scalars(std::string_view text, std::size_t max_scalars);

}  // namespace producer
}  // namespace rdl
