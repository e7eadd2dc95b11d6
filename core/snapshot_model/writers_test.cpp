#include "core/snapshot_model/writers.h"

#include <gtest/gtest.h>

#include "core/snapshot_model/usage_wire.h"
#include "core/snapshot_model/values.h"

namespace snapshot_model {
namespace {

std::string text(const StatusSnapshot& s) {
  std::string out;
  EXPECT_TRUE(serialize_snapshot(s, out));
  return out;
}

HardwareIdentity identity() {
  HardwareIdentity h;
  h.platform = "linux";
  h.ownership = Ownership::personal;
  h.serial_number = "SN";
  h.hardware_uuid = "U";
  h.hostname = "h";
  h.computer_name = "c";
  h.model_identifier = "m";
  h.model_name = "M m";
  h.cpu_arch = "x86_64";
  h.cpu_cores = 4294967295u;
  h.memory_bytes = 18446744073709551615ull;
  h.storage_total_bytes = (1ull << 53) + 1;
  return h;
}

TEST(SnapshotText, EmptyDocument) {
  EXPECT_EQ(text(StatusSnapshot{}), R"({"schema":1,"org_attested":true,"collection_level":"off"})");
}

TEST(SnapshotText, SectionsInDeclaredOrderAndEmptyListsKept) {
  StatusSnapshot s;
  s.collection_level = CollectionLevel::usage;
  s.snapshot_hash = std::string(64, 'a');
  s.status = SnapshotState{Coverage::degraded, HealthState::stale, "enrolled-no-policy-yet", std::nullopt, true,
                           "0.1.129", "12", {true, false}};
  s.apps = std::vector<AppRow>{};
  s.usage_buckets = std::vector<UsageBucketRow>{};
  s.skills = std::vector<assets::SkillRow>{};
  status_snapshot::AccountRow account;
  account.tool_slug = "codex-cli";
  account.account_key = "k";
  s.external_accounts = std::vector<status_snapshot::AccountRow>{account};
  EXPECT_EQ(text(s),
            R"({"schema":1,"org_attested":true,"collection_level":"usage","snapshot_hash":")" + std::string(64, 'a') +
                R"(","status":{"coverage":"degraded","health":"stale","enrollment_state":"enrolled-no-policy-yet","consent":true,"app_version":"0.1.129","os_version":"12","sensor":{"notifications":true,"pasteboard":false}},"apps":[],"usage_buckets":[],"skills":[],"external_accounts":[)" +
                status_snapshot::account_row_json(account) + "]}");
}

TEST(SnapshotText, Escaping) {
  InventoryRow r{InventoryKind::skill, "claude-code", "a\x1f\t\"\\/\x7f\xC3\xA9", std::string(), std::nullopt,
                 std::nullopt, std::nullopt};
  EXPECT_EQ(to_text(r, write_inventory_row),
            "{\"kind\":\"skill\",\"tool\":\"claude-code\",\"name\":\"a\\u001f\\t\\\"\\\\/\x7f\xC3\xA9\",\"scope\":\"\"}");
  // The value form escapes the same way.
  EXPECT_EQ(base::dump_compact(rows_to_values(std::vector<InventoryRow>{r})),
            "[{\"kind\":\"skill\",\"name\":\"a\\u001f\\t\\\"\\\\/\x7f\xC3\xA9\",\"scope\":\"\",\"tool\":\"claude-code\"}]");
}

// The text form escapes every character as the JSON layer does, so the body and the hash
// input agree; text that is not UTF-8 is replaced the same way in both.
TEST(SnapshotText, EscapingAgreesWithTheValueForm) {
  std::vector<std::string> texts;
  for (int c = 0; c < 0x80; ++c) texts.push_back(std::string("a") + static_cast<char>(c) + "b");
  for (const char* t : {"\xC3\xA9/\x7f", "\xF0\x9F\x98\x80", "\xC3", "a\xFF" "b\x01", "\xED\xA0\x80", ""})
    texts.push_back(t);
  for (const std::string& t : texts) {
    InventoryRow r{InventoryKind::mcp, t, "n", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    const std::string text = to_text(r, write_inventory_row);
    EXPECT_EQ(text, R"({"kind":"mcp","tool":)" + base::dump_compact(base::Json(t)) + R"(,"name":"n"})") << t;
  }
}

TEST(SnapshotText, UsageBucketCountersInPlainDecimal) {
  usage::UsageBucket b;
  b.tool = usage::UsageTool::codex;
  b.account_key = "k";
  b.model = "gpt-5";
  b.bucket_start = 1'700'000'000 / 3600 * 3600;
  b.input_tokens = 18446744073709551615ull;
  b.requests = 3;
  b.source = usage::UsageSource::estimate;
  b.exactness = usage::UsageExactness::partial;
  std::string out;
  serialize_usage_bucket(out, usage::bucket_to_wire(b));
  EXPECT_EQ(out,
            R"({"tool":"chatgpt","account_key":"k","model":"gpt-5","bucket_start":"2023-11-14T22:00:00Z","input_tokens":18446744073709551615,"output_tokens":0,"cache_read_tokens":0,"cache_write_5m_tokens":0,"cache_write_1h_tokens":0,"reasoning_tokens":0,"requests":3,"source":"estimate","exactness":"partial"})");
}

TEST(BucketToWire, ToolSlugs) {
  const std::vector<std::tuple<usage::UsageTool, bool, std::string>> cases = {
      {usage::UsageTool::claude_code, false, "claude-code"}, {usage::UsageTool::codex, false, "chatgpt"},
      {usage::UsageTool::codex, true, "codex"},             {usage::UsageTool::codex_cli, false, "codex-cli"},
      {usage::UsageTool::gemini, false, "gemini-cli"},
  };
  for (const auto& [tool, legacy, want] : cases) {
    usage::UsageBucket b;
    b.tool = tool;
    b.legacy_slug = legacy;
    EXPECT_EQ(usage::bucket_to_wire(b).tool, want);
  }
}

TEST(DeviceFactsText, Identity) {
  HardwareIdentity h = identity();
  EXPECT_EQ(to_text(h, write_hardware),
            R"({"platform":"linux","ownership":"personal","serial_number":"SN","hardware_uuid":"U","hostname":"h","computer_name":"c","model_identifier":"m","model_name":"M m","cpu_arch":"x86_64","cpu_cores":4294967295,"memory_bytes":18446744073709551615,"storage_total_bytes":9007199254740993,"interfaces":[]})");
  h.chip = "Core";
  h.interfaces = {NetworkInterface{"eth0", InterfaceType::ethernet, "aa:bb:cc:dd:ee:ff", true}};
  EXPECT_EQ(base::dump_compact(serialize_hardware(h)),
            R"({"chip":"Core","computer_name":"c","cpu_arch":"x86_64","cpu_cores":4294967295,"hardware_uuid":"U","hostname":"h","interfaces":[{"hardware_mac":"aa:bb:cc:dd:ee:ff","is_primary":true,"name":"eth0","type":"ethernet"}],"memory_bytes":18446744073709551615,"model_identifier":"m","model_name":"M m","ownership":"personal","platform":"linux","serial_number":"SN","storage_total_bytes":9007199254740993})");
}

TEST(DeviceFactsText, OsStateUptime) {
  OsAgentState s;
  s.os_name = "Debian";
  s.os_version = "12";
  s.os_build = "6.1";
  s.agent_version = "0.1.129";
  s.agent_health = "healthy";
  s.sensor_capabilities = {true, true, false, false, false};
  s.uptime_s = 0;
  EXPECT_EQ(to_text(s, write_os_state),
            R"({"os_name":"Debian","os_version":"12","os_build":"6.1","agent_version":"0.1.129","agent_health":"healthy","sensor_capabilities":{"notifications":true,"pasteboard":true,"full_disk_access":false,"es":false,"nefilter":false},"uptime_s":0})");
  s.uptime_s.reset();
  EXPECT_EQ(to_text(s, write_os_state).find("uptime_s"), std::string::npos);
}

TEST(DeviceFactsText, PostureUnknowns) {
  SecurityPosture p;
  p.explicit_unknowns = true;
  EXPECT_EQ(to_text(p, write_security_posture),
            R"({"filevault_on":null,"sip_enabled":null,"gatekeeper_enabled":null,"firewall_enabled":null,"xprotect_version":null,"mdm_enrolled":null,"mdm_vendor":null,"supervised":null,"screen_lock_enabled":null,"auto_update_enabled":null,"local_admin":null})");
  p.explicit_unknowns = false;
  EXPECT_EQ(to_text(p, write_security_posture),
            R"({"filevault_on":null,"gatekeeper_enabled":null,"firewall_enabled":null,"mdm_enrolled":null,"supervised":null,"screen_lock_enabled":null,"auto_update_enabled":null,"local_admin":null})");
  p.sip_enabled = false;
  p.mdm_vendor = "V";
  EXPECT_EQ(to_text(p, write_security_posture),
            R"({"filevault_on":null,"sip_enabled":false,"gatekeeper_enabled":null,"firewall_enabled":null,"mdm_enrolled":null,"mdm_vendor":"V","supervised":null,"screen_lock_enabled":null,"auto_update_enabled":null,"local_admin":null})");
}

TEST(ValueForm, KeysInByteOrder) {
  SnapshotState st{Coverage::active, HealthState::healthy, "enrolled-synced", EnforcementMode::warn, true, "v", "os",
                   {true, true}};
  EXPECT_EQ(base::dump_compact(serialize_state(st)),
            R"({"app_version":"v","consent":true,"coverage":"active","enrollment_state":"enrolled-synced","health":"healthy","mode":"warn","os_version":"os","sensor":{"notifications":true,"pasteboard":true}})");
  SnapshotAccountRow a;
  a.tool = "codex-cli";
  a.account_key = "k";
  a.source = "transcript";
  a.org_name = "N";
  a.org_ref = "R";
  EXPECT_EQ(base::dump_compact(rows_to_values(std::vector<SnapshotAccountRow>{a})),
            R"([{"account_key":"k","org_name":"N","org_ref":"R","source":"transcript","tool":"codex-cli"}])");
  AppRow app{"com.x", Classification::suspected, true, false, "1.0", std::nullopt};
  EXPECT_EQ(base::dump_compact(rows_to_values(std::vector<AppRow>{app})),
            R"([{"app_version":"1.0","bundle_id":"com.x","classification":"suspected","installed":true,"running":false}])");
}

}  // namespace
}  // namespace snapshot_model
