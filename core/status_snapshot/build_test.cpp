#include "core/status_snapshot/build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "core/snapshot_model/writers.h"
#include "core/status_snapshot/inventory_rows.h"

namespace status_snapshot {
namespace {

using snapshot_model::CollectionLevel;
using snapshot_model::StatusSnapshot;

inventory::InventoryMcp mcp(std::string name, std::string app, inventory::McpWire wire,
                            std::optional<std::string> host = std::nullopt) {
  inventory::InventoryMcp m;
  m.name = std::move(name);
  m.app = std::move(app);
  m.wire = wire;
  m.host = std::move(host);
  return m;
}

inventory::InventoryPlugin plugin(std::string name, std::string tool, std::optional<std::string> version = std::nullopt) {
  inventory::InventoryPlugin p;
  p.name = std::move(name);
  p.tool = std::move(tool);
  p.version = std::move(version);
  return p;
}

inventory::InventorySkill skill(std::string name, std::string tool, inventory::SkillScope scope,
                                std::optional<std::string> project = std::nullopt) {
  inventory::InventorySkill k;
  k.name = std::move(name);
  k.tool = std::move(tool);
  k.scope = scope;
  k.project = std::move(project);
  return k;
}

snapshot_model::UsageBucketRow usage_row(std::string tool, std::string key, std::string model, std::string start) {
  snapshot_model::UsageBucketRow r;
  r.tool = std::move(tool);
  r.account_key = std::move(key);
  r.model = std::move(model);
  r.bucket_start = std::move(start);
  return r;
}

device::DeviceRecord record() {
  device::DeviceRecord r;
  r.identity.platform = "linux";
  r.identity.serial_number = "SN";
  r.state.os_name = "Debian";
  r.state.uptime_s = 10;
  r.state.boot_time = "2023-11-14T22:13:20Z";
  r.state.locale = "de_DE";
  r.state.timezone = "Europe/Berlin";
  r.posture.explicit_unknowns = true;
  r.network = snapshot_model::NetworkDetail{{"10.0.0.2"}, {}, false, {}, false, "ethernet"};
  return r;
}

SnapshotSources sources(std::uint8_t level, std::uint8_t policy_state = 1) {
  SnapshotSources s;
  s.collection_level = level;
  s.agent_status = {policy_state, policy_state != 3, snapshot_model::HealthState::healthy,
                    snapshot_model::Coverage::active};
  s.os_version = "unknown";
  s.device_record = record();
  s.ai_inventory = AiInventoryLists{};
  s.ai_inventory->skills.push_back(assets::new_skill_row("claude-code", "s", "user", {}, {}, {}, {}, {}));
  s.app_rows.push_back({"com.anthropic.claude", snapshot_model::Classification::catalogued, true, false, {}, {}});
  identity::AccountRecord a;
  a.tool = "claude-code";
  a.account_key = std::string(64, 'a');
  a.email = "me@example.org";
  a.plan = "max";
  a.source = "claude-config";
  s.accounts.push_back(a);
  s.usage_rows.push_back(usage_row("claude-code", std::string(64, 'a'), "opus", "2023-11-14T22:00:00Z"));
  s.configuration.mcps.push_back(mcp("fs", "Claude Code", inventory::McpWire::stdio));
  return s;
}

// Which sections a snapshot carries, in document order.
std::string sections(const StatusSnapshot& s) {
  std::string out;
  auto add = [&](bool present, const char* name) {
    if (!present) return;
    if (!out.empty()) out += ' ';
    out += name;
  };
  add(s.snapshot_hash.has_value(), "hash");
  add(s.status.has_value(), "status");
  add(s.apps.has_value(), "apps");
  add(s.inventory.has_value(), "inventory");
  add(s.accounts.has_value(), "accounts");
  add(s.usage_buckets.has_value(), "usage");
  add(s.identity.has_value(), "identity");
  add(s.state.has_value(), "state");
  add(s.security_posture.has_value(), "posture");
  add(s.network_detail.has_value(), "network");
  add(s.skills.has_value(), "skills");
  add(s.external_accounts.has_value(), "external");
  return out;
}

struct LevelCase {
  std::uint8_t level;
  std::uint8_t policy_state;
  std::vector<std::string> blocked;
  std::string want;
  bool state_extras;  // uptime, locale, timezone and boot time kept
};

TEST(Build, SectionsByLevelCategoryAndEnrollment) {
  const std::vector<LevelCase> cases = {
      {4, 3, {}, "", false},
      {0, 1, {}, "identity state", false},
      {1, 1, {}, "hash status apps inventory identity state posture skills", false},
      {2, 1, {}, "hash status apps inventory accounts identity state posture skills external", false},
      {3, 1, {}, "hash status apps inventory accounts usage identity state posture skills external", false},
      {4, 1, {}, "hash status apps inventory accounts usage identity state posture network skills external", true},
      {5, 1, {}, "hash status apps inventory accounts usage identity state posture network skills external", true},
      {9, 1, {}, "identity state", false},
      {4, 1, {"network_detail"}, "hash status apps inventory accounts usage identity state posture skills external",
       false},
      {1, 1, {"ai_inventory"}, "hash status apps inventory identity state posture", false},
      {3, 1, {"accounts"}, "hash status apps inventory usage identity state posture skills", false},
      {1, 1, {"security_posture"}, "hash status apps inventory identity state skills", false},
      {1, 4, {}, "hash status apps inventory identity state posture skills", false},
  };
  for (const auto& c : cases) {
    SnapshotSources s = sources(c.level, c.policy_state);
    for (const auto& b : c.blocked) s.blocked_categories.insert(b);
    StatusSnapshot out = build(std::move(s));
    EXPECT_EQ(sections(out), c.want) << int(c.level) << " " << int(c.policy_state);
    if (out.state) {
      EXPECT_EQ(out.state->level_effective, std::string(snapshot_model::level_text(out.collection_level)));
      EXPECT_EQ(out.state->uptime_s.has_value(), c.state_extras) << int(c.level);
      EXPECT_EQ(out.state->locale.has_value(), c.state_extras);
      EXPECT_EQ(out.state->timezone.has_value(), c.state_extras);
      EXPECT_EQ(out.state->boot_time.has_value(), c.state_extras);
    }
  }
}

TEST(Build, UnenrolledIsTheHeadOnly) {
  StatusSnapshot out = build(sources(4, 3));
  std::string text;
  ASSERT_TRUE(snapshot_model::serialize_snapshot(out, text));
  EXPECT_EQ(text, R"({"schema":1,"org_attested":true,"collection_level":"off"})");
}

TEST(Build, StatusByPolicyState) {
  struct Case {
    std::uint8_t policy_state;
    std::string enrollment;
    std::optional<snapshot_model::EnforcementMode> mode;
  };
  const std::vector<Case> cases = {
      {0, "enrolled-synced", snapshot_model::EnforcementMode::monitor},
      {1, "enrolled-synced", snapshot_model::EnforcementMode::warn},
      {2, "enrolled-synced", snapshot_model::EnforcementMode::strict},
      {4, "enrolled-no-policy-yet", std::nullopt},
  };
  for (const auto& c : cases) {
    StatusSnapshot out = build(sources(1, c.policy_state));
    ASSERT_TRUE(out.status);
    EXPECT_EQ(out.status->enrollment_state, c.enrollment);
    EXPECT_EQ(out.status->mode, c.mode);
    EXPECT_TRUE(out.status->consent);
  }
}

TEST(Build, TheHashOfAnEmptyAppListAndAWarnStatus) {
  SnapshotSources s;
  s.collection_level = 1;
  s.agent_status = {1, true, snapshot_model::HealthState::healthy, snapshot_model::Coverage::active};
  s.os_version = "unknown";
  StatusSnapshot out = build(std::move(s));
  ASSERT_TRUE(out.apps);
  EXPECT_TRUE(out.apps->empty());
  // The build always carries `inventory` from level apps up; without it the hash input
  // is the empty app list and the status alone.
  ASSERT_TRUE(out.inventory);
  EXPECT_EQ(out.snapshot_hash, snapshot_hash(out));
  out.inventory.reset();
  EXPECT_EQ(snapshot_hash(out), "7861c05b4cda22db2114d2e9e1a090e57c6903bc15c5525aff6361d91365643f");
  EXPECT_EQ(snapshot_hash(StatusSnapshot{}), std::nullopt);
  StatusSnapshot only_accounts;
  only_accounts.accounts = std::vector<snapshot_model::SnapshotAccountRow>{};
  EXPECT_TRUE(snapshot_hash(only_accounts));
}

TEST(Build, CapsAfterSorting) {
  SnapshotSources s = sources(1);
  s.ai_inventory = AiInventoryLists{};
  for (int i = 59; i >= 0; --i) {
    assets::RuntimeRow r;
    r.runtime = "claude-code";
    r.binary_path = "/bin/" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    s.ai_inventory->agent_installations.push_back(r);
  }
  for (int i = 2499; i >= 0; --i)
    s.ai_inventory->skills.push_back(
        assets::new_skill_row("claude-code", "s" + std::to_string(10000 + i), "user", {}, {}, {}, {}, {}));
  StatusSnapshot out = build(std::move(s));
  ASSERT_EQ(out.agent_installations->size(), 50u);
  EXPECT_EQ(out.agent_installations->front().binary_path, "/bin/00");
  EXPECT_EQ(out.agent_installations->back().binary_path, "/bin/49");
  ASSERT_EQ(out.skills->size(), 2000u);
  EXPECT_EQ(out.skills->front().name, "s10000");
  EXPECT_EQ(out.skills->back().name, "s11999");
}

TEST(Build, DuplicateRows) {
  SnapshotSources s = sources(1);
  s.ai_inventory = AiInventoryLists{};
  assets::McpServerRow m;
  m.client = "claude-code";
  m.scope = "user";
  m.name = "fs";
  m.plugin_name = "first";
  s.ai_inventory->mcp_servers.push_back(m);
  m.plugin_name = "second";
  s.ai_inventory->mcp_servers.push_back(m);
  assets::PluginRow p;
  p.client = "claude-code";
  p.name = "p";
  p.scope = "user";
  p.marketplace = "";
  p.version = "with-empty";
  s.ai_inventory->plugins.push_back(p);
  p.marketplace.reset();
  p.version = "without";
  s.ai_inventory->plugins.push_back(p);
  StatusSnapshot out = build(std::move(s));
  ASSERT_EQ(out.mcp_servers->size(), 1u);
  EXPECT_EQ(out.mcp_servers->front().plugin_name, "first");
  ASSERT_EQ(out.plugins->size(), 1u);
  EXPECT_EQ(out.plugins->front().version, "without");
}

TEST(Build, Accounts) {
  struct Case {
    std::string source;
    bool all_detail;
    std::optional<std::vector<std::string>> org_domains;
    std::string want;
  };
  const std::string key(64, 'a');
  const std::string bare = R"({"tool":"claude-code","account_key":")" + key + R"(","source":"transcript"})";
  const std::string detailed = R"({"tool":"claude-code","account_key":")" + key +
                               R"(","email":"me@example.org","plan":"max","account_type":"individual","source":"transcript"})";
  const std::vector<Case> cases = {
      {"", false, std::nullopt, bare},
      {"Transcript", false, std::vector<std::string>{"other.org"}, bare},
      {"claude-config", false, std::vector<std::string>{"Example.org"}, detailed},
      {"claude-config", true, std::nullopt, detailed},
      {"estimate", false, std::nullopt,
       R"({"tool":"claude-code","account_key":")" + key + R"(","source":"estimate"})"},
  };
  for (const auto& c : cases) {
    SnapshotSources s = sources(2);
    s.accounts.front().source = c.source;
    s.accounts.push_back(s.accounts.front());  // a duplicate on (tool, account key)
    s.all_accounts_detail = c.all_detail;
    if (c.org_domains) s.account_context = AccountContext{*c.org_domains};
    StatusSnapshot out = build(std::move(s));
    ASSERT_EQ(out.accounts->size(), 1u);
    EXPECT_EQ(snapshot_model::to_text(out.accounts->front(), snapshot_model::write_account_row), c.want) << c.source;
    EXPECT_EQ(out.external_accounts->size(), 1u);
  }
}

TEST(Build, SourceOrderDoesNotChangeTheResult) {
  auto make = [](unsigned seed) {
    SnapshotSources s = sources(3);
    for (int i = 0; i < 20; ++i) {
      s.app_rows.push_back({"app." + std::to_string(i % 7), snapshot_model::Classification::catalogued, true, false,
                            {}, {}});
      s.usage_rows.push_back(
          usage_row("codex-cli", "k", "m" + std::to_string(i % 5), "2023-11-14T2" + std::to_string(i % 3) + ":00:00Z"));
      s.configuration.skills.push_back(skill("sk" + std::to_string(i % 9), "Codex", inventory::SkillScope::user));
    }
    std::mt19937 rng(seed);
    std::shuffle(s.app_rows.begin(), s.app_rows.end(), rng);
    std::shuffle(s.usage_rows.begin(), s.usage_rows.end(), rng);
    std::shuffle(s.configuration.skills.begin(), s.configuration.skills.end(), rng);
    return build(std::move(s));
  };
  const StatusSnapshot a = make(1);
  const StatusSnapshot b = make(2);
  EXPECT_EQ(a.snapshot_hash, b.snapshot_hash);
  EXPECT_EQ(a.apps, b.apps);
  EXPECT_EQ(a.usage_buckets, b.usage_buckets);
  EXPECT_EQ(a.inventory, b.inventory);
  EXPECT_EQ(a.apps->size(), 8u);  // seven apps of the loop and the fixture's own
}

TEST(InventoryRows, LabelsRepeatsAndNames) {
  inventory::InventoryReply scan;
  using inventory::McpWire;
  scan.mcps = {
      mcp("fs", "VS Code", McpWire::stdio),          mcp("fs", "Windsurf", McpWire::stdio),
      mcp("fs", "Codex", McpWire::stdio),            mcp("fs", "Codex", McpWire::stdio, "host"),
      mcp("fs", "Codex", McpWire::http),             mcp("fs", "codex", McpWire::stdio),
  };
  scan.plugins = {plugin("p", "Claude Code", "1.0"), plugin("p", "Claude Code", "1.0"), plugin("q", "Zed")};
  const std::string long_name(200, 'x');
  scan.skills = {
      skill(long_name, "Claude Code", inventory::SkillScope::user),
      skill("proj", "Cursor", inventory::SkillScope::project, "/home/u/p"),
      skill("proj2", "Cursor", inventory::SkillScope::project),
      skill("plug", "Claude Code", inventory::SkillScope::plugin),
  };
  const auto salts = path_salt::salt_from_bytes(std::string(64, '1'));
  auto rows = inventory_rows(scan, salts);
  std::vector<std::string> got;
  for (const auto& r : rows) got.push_back(snapshot_model::to_text(r, snapshot_model::write_inventory_row));
  const std::vector<std::string> want = {
      R"({"kind":"mcp","tool":"codex-cli","name":"fs","transport":"stdio"})",
      R"({"kind":"mcp","tool":"codex-cli","name":"fs","transport":"http"})",
      R"({"kind":"plugin","tool":"claude-code","name":"p","version":"1.0"})",
      R"({"kind":"plugin","tool":"claude-code","name":"p","version":"1.0"})",
      R"({"kind":"skill","tool":"claude-code","name":")" + std::string(128, 'x') + R"(","scope":"user"})",
      R"({"kind":"skill","tool":"cursor","name":"proj","scope":"project","project_hash":")" +
          path_salt::hmac_path(salts, "project", "/home/u/p") + R"("})",
      R"({"kind":"skill","tool":"cursor","name":"proj2","scope":"project"})",
  };
  EXPECT_EQ(got, want);
}

TEST(Build, InventorySectionDropsRepeatedPlugins) {
  SnapshotSources s = sources(1);
  s.configuration.mcps.clear();
  s.configuration.plugins = {plugin("p", "Claude Code", "1.0"), plugin("p", "Claude Code", "2.0")};
  StatusSnapshot out = build(std::move(s));
  ASSERT_EQ(out.inventory->size(), 1u);
  EXPECT_EQ(out.inventory->front().version, "1.0");
}

TEST(Build, BrowserSections) {
  const std::string listed = "fcoeoabgfenejglbffodgkkbkcdhcgfn";  // a Chrome extension of the catalogue
  SnapshotSources s = sources(1);
  s.browser_lists = browsers::ExtensionInventory{};
  for (int i = 149; i >= 0; --i)
  {
    browsers::BrowserProfileRow p;
    p.browser = "chrome";
    p.profile_dir = "Profile " + std::to_string(1000 + i);
    s.browser_lists->browser_profiles.push_back(p);
  }
  for (const char* browser : {"firefox", "chromium", "arc", "brave", "edge", "chrome"}) {
    browsers::BrowserExtensionRow r;
    r.browser = browser;
    r.profile_dir = "Default";
    r.extension_id = listed;
    r.name = "AI helper";
    s.browser_lists->browser_extensions.push_back(r);
    r.extension_id = std::string(32, 'a');  // not in the catalogue
    s.browser_lists->browser_extensions.push_back(r);
  }
  for (const auto& [ide, id, version] : std::vector<std::tuple<std::string, std::string, std::optional<std::string>>>{
           {"vscode", "b.x", {}}, {"cursor", "a.x", {}}, {"vscode", "a.x", {}}, {"vscode", "a.x", "2"}}) {
    browsers::IdeExtensionRow r;
    r.ide = ide;
    r.extension_id = id;
    r.version = version;
    s.browser_lists->ide_extensions.push_back(r);
  }
  SnapshotSources blocked = s;
  StatusSnapshot out = build(std::move(s));
  ASSERT_EQ(out.browser_profiles->size(), 100u);
  EXPECT_EQ(out.browser_profiles->front().profile_dir, "Profile 1000");
  std::vector<std::string> kept;
  for (const auto& r : *out.browser_extensions) {
    kept.push_back(r.browser);
    EXPECT_EQ(r.ai_related, true);
    EXPECT_EQ(r.extension_id, listed);
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"arc", "brave", "chrome", "chromium", "edge"}));
  std::vector<std::string> ides;
  for (const auto& r : *out.ide_extensions) ides.push_back(r.ide + " " + r.extension_id + " " + r.version.value_or("-"));
  EXPECT_EQ(ides, (std::vector<std::string>{"cursor a.x -", "vscode a.x -", "vscode b.x -"}));

  blocked.blocked_categories.insert("ai_inventory");
  out = build(std::move(blocked));
  EXPECT_FALSE(out.browser_profiles || out.browser_extensions || out.ide_extensions);
}

// Two builds on two threads share nothing.
TEST(Build, ConcurrentBuildsFinish) {
  std::optional<std::string> a, b;
  std::thread t1([&] { a = build(sources(3)).snapshot_hash; });
  std::thread t2([&] { b = build(sources(3)).snapshot_hash; });
  t1.join();
  t2.join();
  EXPECT_TRUE(a);
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace status_snapshot
