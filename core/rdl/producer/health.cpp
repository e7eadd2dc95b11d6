#include "core/rdl/producer/health.h"

#include <array>
#include <map>
#include <mutex>

#include "base/time_text.h"
#include "base/utf8.h"
#include "core/rdl/envelope.h"

namespace rdl {
namespace {

std::mutex& last_ok_mutex() {
  static std::mutex m;
  return m;
}
std::map<SensorKind, std::int64_t>& last_ok_times() {
  static std::map<SensorKind, std::int64_t> times;
  return times;
}

}  // namespace

std::string_view sensor_kind_word(SensorKind kind) {
  static constexpr std::array<std::string_view, 8> kWords{"app_detection", "installed_apps", "force_terminate",
                                                          "clipboard",     "secret_store",   "login_item",
                                                          "hooks_abi",     "device_posture"};
  auto i = static_cast<std::size_t>(kind);
  return i < kWords.size() ? kWords[i] : kWords[0];
}

std::string_view sensor_status_word(SensorStatus status) {
  static constexpr std::array<std::string_view, 4> kWords{"available", "unsupported", "permission_denied", "degraded"};
  auto i = static_cast<std::size_t>(status);
  return i < kWords.size() ? kWords[i] : kWords[0];
}

base::Json write_sensor_health(const SensorHealth& record) {
  base::Json out = base::Json::object();
  out["sensor"] = std::string(sensor_kind_word(record.sensor));
  out["status"] = std::string(sensor_status_word(record.status));
  if (record.last_ok_ts) out["last_ok_ts"] = *record.last_ok_ts;
  if (record.scope) out["scope"] = *record.scope;
  return out;
}

std::vector<SensorHealth> sensor_health_records(const std::vector<std::pair<SensorStatus, SensorKind>>& capabilities,
                                                std::int64_t now_secs) {
  std::vector<SensorHealth> out;
  std::lock_guard lock(last_ok_mutex());
  auto& times = last_ok_times();
  for (std::uint8_t k = 0; k < 8; ++k) {
    auto kind = static_cast<SensorKind>(k);
    const std::pair<SensorStatus, SensorKind>* found = nullptr;
    for (const auto& pair : capabilities) {
      if (pair.second == kind) {
        found = &pair;
        break;
      }
    }
    if (!found) continue;
    if (found->first == SensorStatus::available) times[kind] = now_secs;
    SensorHealth record;
    record.sensor = kind;
    record.status = found->first;
    if (auto it = times.find(kind); it != times.end()) record.last_ok_ts = usage::format_utc_timestamp(it->second);
    out.push_back(std::move(record));
  }
  return out;
}

void reset_sensor_last_ok_for_tests() {
  std::lock_guard lock(last_ok_mutex());
  last_ok_times().clear();
}

namespace producer {

std::string first_scalars(std::string_view text, std::size_t max_scalars) {
  std::string valid = base::utf8::valid(text) ? std::string(text) : base::utf8::lossy(text);
  std::size_t pos = 0, count = 0;
  while (pos < valid.size() && count < max_scalars) {
    base::utf8::decode(valid, pos);
    ++count;
  }
  valid.resize(pos);
  return valid;
}

void queue_heartbeat(Producer& p, HealthReport report, std::int64_t now) {
  p.change_count += 1;
  p.last_heartbeat_ms = now;

  base::Json collectors = base::Json::object();
  std::uint64_t last_sequence = 0;
  for (const auto& [collector, last] : p.sequences) {
    std::uint64_t dropped = 0;
    if (auto it = p.drops_by_collector.find(collector); it != p.drops_by_collector.end()) dropped = it->second;
    collectors[collector] = base::Json{{"dropped", dropped}, {"sequence_last", last}};
    if (last > last_sequence) last_sequence = last;
  }
  collectors["special_category_drops"] = p.special_category_drops;
  p.special_category_drops = 0;
  CountMap anomalies = std::move(p.collector_anomalies);
  p.collector_anomalies.clear();
  for (const auto& [name, count] : anomalies) collectors[name] = count;

  std::optional<std::string> gate_text;
  if (!p.gate_drops.empty()) {
    std::string t = "gate_drops: ";
    bool first = true;
    for (const auto& [reason, count] : p.gate_drops) {
      if (!first) t += ' ';
      first = false;
      t += reason;
      t += '=';
      t += std::to_string(count);
    }
    gate_text = std::move(t);
  }
  std::optional<std::string> detail;
  if (report.detail && gate_text) detail = *report.detail + "; " + *gate_text;
  else if (report.detail) detail = report.detail;
  else if (gate_text) detail = gate_text;
  if (detail) detail = first_scalars(*detail, 512);

  std::uint64_t oldest_age_s = 0;
  if (!p.events.empty()) {
    std::int64_t age = 0;
    if (__builtin_sub_overflow(now, p.events.front().enqueued_ms, &age)) age = 0;
    if (age < 0) age = 0;
    oldest_age_s = static_cast<std::uint64_t>(age / 1000);
  }

  RdlEvent ev = envelope::new_event("system.heartbeat", "heartbeat", Surface::system, now);
  ev = envelope::with_str_attr(std::move(ev), "morvenet.health.agent_version", p.collector_version);
  ev = envelope::with_string_attr(std::move(ev), "morvenet.health.status", std::move(report.status));
  ev = envelope::with_string_attr(std::move(ev), "morvenet.health.sensor", std::move(report.sensor));
  if (!report.sensors.empty()) {
    base::Json list = base::Json::array();
    for (const auto& s : report.sensors) list.push_back(write_sensor_health(s));
    ev.attributes.insert_or_assign("morvenet.health.sensors", std::move(list));
  }
  if (report.error_code)
    ev = envelope::with_string_attr(std::move(ev), "morvenet.health.error_code", std::move(*report.error_code));
  if (detail) ev = envelope::with_string_attr(std::move(ev), "morvenet.health.detail", std::move(*detail));
  ev = envelope::with_u64_attr(std::move(ev), "morvenet.queue.size_bytes", p.queued_bytes);
  ev = envelope::with_u64_attr(std::move(ev), "morvenet.queue.oldest_event_age_s", oldest_age_s);
  ev = envelope::with_u64_attr(std::move(ev), "morvenet.queue.dropped", p.dropped_total);
  ev = envelope::with_u64_attr(std::move(ev), "morvenet.heartbeat.events_sent", p.events_sent);
  ev = envelope::with_u64_attr(std::move(ev), "morvenet.heartbeat.events_queued", p.events.size());
  ev = envelope::with_u64_attr(std::move(ev), "morvenet.heartbeat.sequence_last", last_sequence);
  ev.attributes.insert_or_assign("morvenet.heartbeat.collectors", std::move(collectors));
  if (p.pending_overhead) {
    OverheadReport o = *p.pending_overhead;
    p.pending_overhead.reset();
    ev = envelope::with_f64_attr(std::move(ev), "morvenet.overhead.cpu_pct_p95", o.cpu_pct_p95);
    ev = envelope::with_u64_attr(std::move(ev), "morvenet.overhead.rss_bytes_max", o.rss_bytes_max);
    if (o.hook_ms_p95) ev = envelope::with_f64_attr(std::move(ev), "morvenet.overhead.hook_ms_p95", *o.hook_ms_p95);
    ev = envelope::with_u64_attr(std::move(ev), "morvenet.overhead.window_s", o.window_s);
  }
  enqueue_system_event(p, std::move(ev), now);
}

void queue_collector_error(Producer& p, std::string_view code, std::optional<std::string_view> detail,
                           std::int64_t now) {
  RdlEvent ev = envelope::new_event("system.collector.error", "queue", Surface::system, now);
  ev = envelope::with_str_attr(std::move(ev), "morvenet.health.agent_version", p.collector_version);
  ev = envelope::with_str_attr(std::move(ev), "morvenet.health.error_code", code);
  if (detail) ev = envelope::with_string_attr(std::move(ev), "morvenet.health.detail", first_scalars(*detail, 512));
  enqueue_system_event(p, std::move(ev), now);
}

void count_anomaly(Producer& p, std::string_view name, std::uint64_t count) {
  if (auto it = p.collector_anomalies.find(name); it != p.collector_anomalies.end()) {
    it->second += count;
    return;
  }
  if (p.collector_anomalies.size() >= kMaxAnomalyNames) return;
  p.collector_anomalies.emplace(std::string(name), count);
}

}  // namespace producer
}  // namespace rdl
