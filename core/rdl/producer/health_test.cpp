#include "core/rdl/producer/health.h"

#include <gtest/gtest.h>

#include "core/rdl/producer/limits.h"
#include "core/rdl/producer/test_support.h"

namespace {

using namespace rdl::producer;
namespace fx = rdl::producer::fixture;

base::Json last_attrs(const Producer& p) { return p.events.back().json()["attributes"]; }

TEST(Heartbeat, FreshProducer) {
  Producer p = fx::fresh();
  queue_heartbeat(p, rdl::HealthReport{}, 1'700'000'000'000);
  ASSERT_EQ(p.events.size(), 1u);
  base::Json a = last_attrs(p);
  EXPECT_EQ(a["morvenet.heartbeat.sequence_last"], 0);
  EXPECT_EQ(a["morvenet.heartbeat.collectors"], base::Json({{"special_category_drops", 0}}));
  EXPECT_EQ(a["morvenet.queue.oldest_event_age_s"], 0);
  EXPECT_EQ(a["morvenet.health.status"], "healthy");
  EXPECT_EQ(a["morvenet.health.sensor"], "");
  EXPECT_FALSE(a.contains("morvenet.health.detail"));
  EXPECT_FALSE(a.contains("morvenet.health.sensors"));
  EXPECT_FALSE(a.contains("morvenet.overhead.cpu_pct_p95"));
  EXPECT_EQ(p.last_heartbeat_ms, 1'700'000'000'000);
  EXPECT_EQ(p.events.back().json()["collector"], "heartbeat");
  EXPECT_EQ(p.journal_pending.size(), 1u);
  // The heartbeat's own collector appears in the next one.
  queue_heartbeat(p, rdl::HealthReport{}, 1'700'000'001'000);
  EXPECT_EQ(last_attrs(p)["morvenet.heartbeat.collectors"]["heartbeat"]["sequence_last"], 1);
  EXPECT_EQ(last_attrs(p)["morvenet.queue.oldest_event_age_s"], 1);
}

TEST(Heartbeat, CollectorsDropsAnomaliesAndGateText) {
  Producer p = fx::fresh();
  for (int i = 0; i < 10; ++i) next_sequence(p, "otel.claude_code");
  p.drops_by_collector["otel.claude_code"] = 3;
  p.special_category_drops = 5;
  count_anomaly(p, "otlp_unverified_peer_records", 2);
  p.gate_drops["above_level"] = 4;
  p.gate_drops["unknown_type"] = 1;
  queue_heartbeat(p, rdl::HealthReport{}, 10);
  base::Json a = last_attrs(p);
  EXPECT_EQ(a["morvenet.heartbeat.collectors"]["otel.claude_code"], base::Json({{"dropped", 3}, {"sequence_last", 10}}));
  EXPECT_EQ(a["morvenet.heartbeat.collectors"]["special_category_drops"], 5);
  EXPECT_EQ(a["morvenet.heartbeat.collectors"]["otlp_unverified_peer_records"], 2);
  EXPECT_EQ(a["morvenet.heartbeat.sequence_last"], 10);
  EXPECT_EQ(a["morvenet.health.detail"], "gate_drops: above_level=4 unknown_type=1");
  p.gate_drops["above_level"] = 6;
  rdl::HealthReport r;
  r.detail = "d";
  queue_heartbeat(p, r, 20);
  a = last_attrs(p);
  EXPECT_EQ(a["morvenet.heartbeat.collectors"]["special_category_drops"], 0);
  EXPECT_FALSE(a["morvenet.heartbeat.collectors"].contains("otlp_unverified_peer_records"));
  EXPECT_EQ(a["morvenet.health.detail"], "d; gate_drops: above_level=6 unknown_type=1");
}

TEST(Heartbeat, OverheadAttributes) {
  Producer p = fx::fresh();
  p.pending_overhead = rdl::OverheadReport{12.5, 1000, std::nullopt, 60};
  queue_heartbeat(p, rdl::HealthReport{}, 10);
  base::Json a = last_attrs(p);
  EXPECT_EQ(a["morvenet.overhead.cpu_pct_p95"], 12.5);
  EXPECT_EQ(a["morvenet.overhead.rss_bytes_max"], 1000);
  EXPECT_EQ(a["morvenet.overhead.window_s"], 60);
  EXPECT_FALSE(a.contains("morvenet.overhead.hook_ms_p95"));
  EXPECT_FALSE(p.pending_overhead.has_value());
}

TEST(Anomalies, AtMost32Names) {
  Producer p = fx::fresh();
  for (int i = 0; i < 32; ++i) count_anomaly(p, "n" + std::to_string(i), 1);
  count_anomaly(p, "n32", 1);
  EXPECT_EQ(p.collector_anomalies.size(), 32u);
  count_anomaly(p, "n0", 4);
  EXPECT_EQ(p.collector_anomalies.at("n0"), 5u);
}

TEST(CollectorError, DetailCutTo512Scalars) {
  Producer p = fx::fresh();
  std::string detail;
  for (int i = 0; i < 600; ++i) detail += "\xC3\xA4";  // 600 two-byte characters
  queue_collector_error(p, "hook_bridge_down", detail, 1);
  EXPECT_EQ(last_attrs(p)["morvenet.health.detail"].get<std::string>().size(), 1024u);
  queue_collector_error(p, "otlp_receiver_down", std::nullopt, 1);
  EXPECT_FALSE(last_attrs(p).contains("morvenet.health.detail"));
  EXPECT_EQ(last_attrs(p)["morvenet.health.error_code"], "otlp_receiver_down");
}

TEST(SensorHealth, PlatformCapabilities) {
  rdl::reset_sensor_last_ok_for_tests();
  std::vector<std::pair<rdl::SensorStatus, rdl::SensorKind>> caps;
  for (int k = 0; k < 8; ++k)
    caps.emplace_back(k == 7 ? rdl::SensorStatus::degraded : rdl::SensorStatus::available, static_cast<rdl::SensorKind>(k));
  auto recs = rdl::sensor_health_records(caps, 1'700'000'000);
  ASSERT_EQ(recs.size(), 8u);
  for (int k = 0; k < 7; ++k) EXPECT_EQ(recs[k].last_ok_ts, "2023-11-14T22:13:20Z");
  EXPECT_FALSE(recs[7].last_ok_ts.has_value());
  EXPECT_EQ(rdl::write_sensor_health(recs[7]), base::Json({{"sensor", "device_posture"}, {"status", "degraded"}}));
  // A sensor no longer available keeps its last-OK time.
  caps[0].first = rdl::SensorStatus::permission_denied;
  caps.pop_back();
  recs = rdl::sensor_health_records(caps, 1'700'000'100);
  ASSERT_EQ(recs.size(), 7u);
  EXPECT_EQ(recs[0].last_ok_ts, "2023-11-14T22:13:20Z");
  EXPECT_EQ(recs[1].last_ok_ts, "2023-11-14T22:15:00Z");
}

}  // namespace

namespace {

TEST(SystemEvents, AttributesAreScrubbedAtLevelActivity) {
  rdl::producer::Producer p = rdl::producer::fixture::fresh();
  rdl::producer::queue_collector_error(p, "otlp_receiver_down", "auth Bearer abcdefghijklmnopqrstuvwx failed", 1);
  base::Json env = p.events.back().json();
  EXPECT_EQ(env["attributes"]["morvenet.health.detail"], "auth Bearer [SECRET_1] failed");
  EXPECT_EQ(env["quality"]["redactions"], 1);
}

}  // namespace
