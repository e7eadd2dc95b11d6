#include "app/agent/snapshot_wiring/snapshot_wiring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "app/account/device_sync/snapshot.h"
#include "base/json.h"
#include "core/snapshot_model/writers.h"

namespace snapshot_wiring {
namespace {

using base::Json;
namespace fs = std::filesystem;

Json status_record(const Json& enrollment, std::string_view consent = "granted", std::string_view health = "healthy",
                   std::string_view coverage = "active") {
  return Json{{"enrollment", enrollment},
              {"consent", consent},
              {"health", health},
              {"coverage", coverage},
              {"apps", Json::array()}};
}

TEST(AgentStatusInput, FromTheRecord) {
  struct Case {
    Json enrollment;
    std::uint8_t policy_state;
  };
  const std::vector<Case> cases = {
      {{{"state", "unenrolled"}}, 3},
      {{{"state", "enrolled-no-policy-yet"}}, 4},
      {{{"state", "enrolled-synced"}, {"mode", "monitor"}}, 0},
      {{{"state", "enrolled-synced"}, {"mode", "warn"}}, 1},
      {{{"state", "enrolled-synced"}, {"mode", "strict"}}, 2},
      {Json(), 3},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_status_input(status_record(c.enrollment)).policy_state, c.policy_state);
  auto in = agent_status_input(status_record({{"state", "unenrolled"}}, "undecided", "stale", "inactive"));
  EXPECT_FALSE(in.consent);
  EXPECT_EQ(in.health, snapshot_model::HealthState::stale);
  EXPECT_EQ(in.coverage, snapshot_model::Coverage::inactive);
  in = agent_status_input(status_record({{"state", "enrolled-no-policy-yet"}}, "granted", "unhealthy", "degraded"));
  EXPECT_TRUE(in.consent);
  EXPECT_EQ(in.health, snapshot_model::HealthState::unhealthy);
  EXPECT_EQ(in.coverage, snapshot_model::Coverage::degraded);
}

TEST(AppRows, DesktopAppsOnly) {
  Json status = status_record({{"state", "unenrolled"}});
  status["apps"] = Json::array({
      Json{{"display_name", "Claude"}, {"bundle_id", "com.anthropic.claudefordesktop"}, {"vendor", "Anthropic"},
           {"running", true}, {"classification", "catalogued"}, {"ai_capability", "active"}},
      Json{{"display_name", "Claude Code"}, {"bundle_id", "cli:claude"}, {"vendor", "Anthropic"}, {"running", false},
           {"classification", "catalogued"}, {"ai_capability", "active"}, {"cli_binary", "claude"}},
      Json{{"display_name", "Odd"}, {"bundle_id", "odd"}, {"vendor", "?"}, {"running", false},
           {"classification", "suspected"}, {"ai_capability", "capable"}},
  });
  const auto rows = app_rows(status);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].bundle_id, "com.anthropic.claudefordesktop");
  EXPECT_TRUE(rows[0].running);
  EXPECT_EQ(rows[1].classification, snapshot_model::Classification::suspected);
}

TEST(UsageRows, RoundTrip) {
  for (const char* source : {"transcript", "provider-api", "estimate", "unavailable"}) {
    for (const char* exactness : {"exact", "partial", "none"}) {
      device_sync::UsageRow r{"codex-cli", "k", "gpt-5", "2026-01-01T00:00:00Z", 1, 2, 3, 4, 5, 6, 7, source, exactness};
      EXPECT_EQ(usage_row_out(usage_row_in(r)), r) << source << " " << exactness;
    }
  }
}

// The program's gathering and build with a fixed probe: device sync writes the same
// bytes as the snapshot's own writer.
TEST(Gatherers, BuildMatchesTheSnapshotWriter) {
  const fs::path dir = fs::temp_directory_path() / ("tarvik-snapshot-wiring-" + std::to_string(::getpid()));
  fs::create_directories(dir / "home");
  std::ofstream(dir / "home/.claude.json") << R"({"oauthAccount":{"accountUuid":"u-1","emailAddress":"me@example.com"}})";
  const std::string doc =
      R"({"v":1,"sources":{"bios":{"status":"ok","value":{"serial_number":"S"}},"product":{"status":"ok","value":{"uuid":"U"}},)"
      R"("computer_system":{"status":"ok","value":{"dns_host_name":"h","name":"h","model":"m","total_physical_memory":1}},)"
      R"("processor":{"status":"ok","value":{"cores":1,"architecture":9}},)"
      R"("os":{"status":"ok","value":{"caption":"Linux","version":"1","current_build":"6"}},)"
      R"("disk":{"status":"ok","value":{"sizes":[1]}},"adapters":{"status":"ok","value":{}},"admin":{"status":"denied"}}})";
  Deps deps;
  deps.probe = [doc] { return std::optional<std::string>(doc); };
  deps.is_personal = [] { return true; };
  const auto g = gatherers(deps);
  device_sync::GatherRequest request;
  request.profile_dir = dir / "home";
  request.state_dir = dir;
  request.level_rank = 3;
  request.now_secs = 1'700'000'000;
  request.os_version = "1";
  request.agent_status = status_record({{"state", "enrolled-synced"}, {"mode", "warn"}});
  const auto gathered = g.gather(request);
  ASSERT_EQ(gathered.accounts.size(), 1u);
  EXPECT_EQ(gathered.accounts[0].tool_slug, "claude-code");
  EXPECT_EQ(gathered.accounts[0].account_key.size(), 64u);
  const std::vector<device_sync::UsageRow> usage = {
      {"claude-code", "k", "b", "2026-01-01T01:00:00Z", 1, 0, 0, 0, 0, 0, 1, "transcript", "exact"},
      {"claude-code", "k", "a", "2026-01-01T01:00:00Z", 1, 0, 0, 0, 0, 0, 1, "transcript", "exact"},
  };
  const device_sync::Snapshot sent = g.build(request, gathered, usage, 3);
  EXPECT_EQ(sent.collection_level, "usage");
  ASSERT_TRUE(sent.usage_buckets);
  EXPECT_EQ(sent.usage_buckets->front().model, "a");
  for (const char* key : {"status", "apps", "inventory", "accounts", "identity", "state", "security_posture"})
    EXPECT_TRUE(sent.sections.contains(key)) << key;
  EXPECT_NE(sent.sections.at("identity").find(R"("ownership":"personal")"), std::string::npos);
  EXPECT_NE(sent.sections.at("security_posture").find(R"("local_admin":null)"), std::string::npos);
  EXPECT_NE(sent.sections.at("accounts").find(gathered.accounts[0].account_key), std::string::npos);
  EXPECT_NE(sent.sections.at("external_accounts").find(gathered.accounts[0].account_key), std::string::npos);

  // The same sources through the builder and the snapshot's writer.
  status_snapshot::SnapshotSources s;
  s.agent_status = agent_status_input(request.agent_status);
  s.os_version = "1";
  s.collection_level = 3;
  for (const auto& r : usage) s.usage_rows.push_back(usage_row_in(r));
  {
    identity::AccountRecord a;
    a.tool = "claude-code";
    a.account_key = gathered.accounts[0].account_key;
    a.email = "me@example.com";
    a.source = "claude-config";
    s.accounts.push_back(a);
  }
  std::string own;
  auto built = status_snapshot::build(std::move(s));
  built.identity = std::nullopt;
  EXPECT_EQ(sent.snapshot_hash, built.snapshot_hash);
  device_sync::Snapshot without_device = sent;
  for (const char* key : {"agent_installations", "mcp_servers", "plugins", "skills", "hooks", "local_models"})
    EXPECT_TRUE(sent.sections.contains(key)) << key;
  for (const char* key : {"identity", "state", "security_posture", "external_accounts", "browser_profiles",
                          "browser_extensions", "ide_extensions", "agent_installations", "mcp_servers", "plugins",
                          "skills", "hooks", "local_models"})
    without_device.sections.erase(key);
  built.external_accounts.reset();
  ASSERT_TRUE(snapshot_model::serialize_snapshot(built, own));
  EXPECT_EQ(device_sync::serialize_snapshot(without_device), own);

  // Without usage rows from the cycle the section is absent.
  EXPECT_FALSE(g.build(request, gathered, std::nullopt, 3).usage_buckets);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(HardwareIdentity, ValueFormOrNone) {
  const std::string doc =
      R"({"v":1,"sources":{"bios":{"status":"ok","value":{"serial_number":"S"}},"product":{"status":"ok","value":{"uuid":"U"}},)"
      R"("computer_system":{"status":"ok","value":{"dns_host_name":"h","name":"h","model":"m","total_physical_memory":1}},)"
      R"("processor":{"status":"ok","value":{"cores":1,"architecture":9}},)"
      R"("os":{"status":"ok","value":{"caption":"Linux","version":"1","current_build":"6"}},)"
      R"("disk":{"status":"ok","value":{"sizes":[1]}},"adapters":{"status":"ok","value":{}}}})";
  auto identity = hardware_identity([doc] { return std::optional<std::string>(doc); });
  auto v = identity(enrollment::Ownership::personal, 1'700'000'000);
  ASSERT_TRUE(v);
  EXPECT_EQ(base::dump_compact(*v),
            R"({"computer_name":"h","cpu_arch":"x86_64","cpu_cores":1,"hardware_uuid":"U","hostname":"h","interfaces":[],"memory_bytes":1,"model_identifier":"m","model_name":"m","ownership":"personal","platform":"linux","serial_number":"S","storage_total_bytes":1})");
  EXPECT_FALSE(hardware_identity([] { return std::optional<std::string>(); })(enrollment::Ownership::corporate, 0));
}

}  // namespace
}  // namespace snapshot_wiring
