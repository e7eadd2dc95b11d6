#include "app/observe/hook_bridge/frame_sink.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "base/json.h"

namespace hook_bridge {
namespace {

using base::Json;

Json parse(std::string_view text) { return base::parse_strict(text).value(); }

hook_wire::HookFrame frame(std::string runtime, std::string_view record, std::int64_t at_ms = 0,
                           std::optional<double> hook_ms = std::nullopt) {
  return hook_wire::HookFrame{std::move(runtime), at_ms, parse(record), hook_ms};
}

// A handler over fakes: every emitted event is kept and answered with `outcome`.
struct Fixture {
  base::FakeClock clock{1'700'000'000'000, 5'000'000};
  BridgeStats stats;
  ObservedMcpTools registry{[] { return std::optional<std::filesystem::path>(); }};
  std::optional<std::string> device = std::string("dev-1");
  std::set<std::string, std::less<>> sources_off;
  rdl::EmitOutcome outcome = rdl::EmitOutcome::queued("id", 1, 0);
  std::vector<rdl::RdlEvent> emitted;
  std::vector<std::pair<double, std::uint64_t>> samples;
  std::vector<AccountRow> accounts;
  int account_loads = 0;
  std::uint8_t level = 4;
  std::set<std::string, std::less<>> blocked;
  InventoryRows inventory;
  std::unique_ptr<FrameHandler> handler;

  Fixture() {
    HandlerDeps d;
    d.device_id = [this] { return device; };
    d.emit = [this](rdl::RdlEvent ev) {
      emitted.push_back(std::move(ev));
      return outcome;
    };
    d.source_enabled = [this](std::string_view key) { return !sources_off.contains(key); };
    d.load_ai_accounts = [this] {
      ++account_loads;
      return std::optional<std::vector<AccountRow>>(accounts);
    };
    d.account_flag = [this] { return level; };
    d.account_map_snapshot = [this] { return blocked; };
    d.cached_inventory_rows = [this] { return inventory; };
    d.record_hook_sample = [this](double ms, std::uint64_t now) { samples.emplace_back(ms, now); };
    d.clock = &clock;
    d.stats = &stats;
    d.registry = &registry;
    handler = std::make_unique<FrameHandler>(std::move(d));
  }
  void handle(const hook_wire::HookFrame& f, bool from_spool = false) { handler->map_hook_record(f, from_spool); }
};

const char* kStop = R"({"hook_event_name":"Stop","session_id":"s1"})";

TEST(FrameHandler, NoDeviceCountsTheFrameButMapsNothing) {
  Fixture fx;
  fx.device.reset();
  fx.handle(frame("claude_code", kStop));
  const auto s = fx.stats.snapshot();
  EXPECT_EQ(s.frames, 1u);
  EXPECT_EQ(s.runtimes, (CounterMap{{"claude_code", 1}}));
  EXPECT_EQ(s.no_device, 1u);
  EXPECT_EQ(s.mapped, 0u);
  EXPECT_TRUE(fx.emitted.empty());
}

TEST(FrameHandler, UnmappedRecordsByRuntimeAndHookEvent) {
  Fixture fx;
  fx.handle(frame("codex", R"({"hook_event_name":"PermissionRequest"})"));
  fx.handle(frame("codex", R"({"session_id":"s"})"));
  fx.handle(frame("no such/runtime", R"({"hook_event_name":"Stop now"})"));
  EXPECT_EQ(fx.stats.snapshot().unmapped,
            (CounterMap{{"codex/-", 1}, {"codex/PermissionRequest", 1}, {"nosuchruntime/Stopnow", 1}}));
  EXPECT_TRUE(fx.emitted.empty());
}

TEST(FrameHandler, MappedEventGetsTimeLatenessAndSourceRef) {
  Fixture fx;
  fx.handle(frame("claude_code", kStop, 0, 12.5));
  ASSERT_EQ(fx.emitted.size(), 1u);
  const rdl::RdlEvent& live = fx.emitted[0];
  EXPECT_EQ(live.event_type, "ai.response.completed");
  EXPECT_EQ(live.occurred_at_ms, fx.clock.now_ms());  // at_ms 0 keeps the mapping's time
  EXPECT_FALSE(live.quality.late);
  EXPECT_TRUE(base::json_equal(*live.source_ref, parse(R"({"runtime":"claude-code"})")));
  ASSERT_EQ(fx.samples.size(), 1u);
  EXPECT_EQ(fx.samples[0].first, 12.5);

  fx.handle(frame("claude_code", kStop, 1'600'000'000'000, 12.5), true);
  ASSERT_EQ(fx.emitted.size(), 2u);
  EXPECT_EQ(fx.emitted[1].occurred_at_ms, 1'600'000'000'000);
  EXPECT_TRUE(fx.emitted[1].quality.late);
  EXPECT_EQ(fx.samples.size(), 1u);  // no overhead sample from the spool

  const auto s = fx.stats.snapshot();
  EXPECT_EQ(s.mapped, 2u);
  EXPECT_EQ(s.emit, (CounterMap{{"queued", 2}}));
}

TEST(FrameHandler, PromptEnrichment) {
  struct Case {
    const char* lines;
    std::optional<std::uint64_t> want;
  } cases[] = {{"3", 3}, {"0", 0}, {"3.0", std::nullopt}, {"\"3\"", std::nullopt}, {"-1", std::nullopt}};
  for (const auto& c : cases) {
    Fixture fx;
    fx.handle(frame("claude_code", std::string(R"({"hook_event_name":"UserPromptSubmit","session_id":"s","prompt__lines":)") +
                                       c.lines + R"(,"prompt__language":"de","prompt__intent":7,"prompt__task_domain":"coding"})"));
    ASSERT_EQ(fx.emitted.size(), 1u);
    const auto& attrs = fx.emitted[0].attributes;
    if (c.want) {
      ASSERT_TRUE(attrs.contains("morvenet.prompt.line_count")) << c.lines;
      EXPECT_TRUE(base::json_equal(attrs.at("morvenet.prompt.line_count"), Json(*c.want))) << c.lines;
    } else {
      EXPECT_FALSE(attrs.contains("morvenet.prompt.line_count")) << c.lines;
    }
    EXPECT_EQ(attrs.at("morvenet.prompt.language"), "de");
    EXPECT_FALSE(attrs.contains("morvenet.prompt.intent"));
    EXPECT_EQ(attrs.at("morvenet.prompt.task_domain"), "coding");
  }
  // Only the prompt event is enriched.
  Fixture fx;
  fx.handle(frame("claude_code", R"({"hook_event_name":"Stop","prompt__language":"de"})"));
  ASSERT_EQ(fx.emitted.size(), 1u);
  EXPECT_FALSE(fx.emitted[0].attributes.contains("morvenet.prompt.language"));
}

TEST(FrameHandler, AccountDomainFromTheRecordOrTheAccountList) {
  Fixture fx;
  fx.handle(frame("claude_code", R"({"hook_event_name":"Stop","user_email":"Alice@Example.COM."})"));
  ASSERT_EQ(fx.emitted.size(), 1u);
  EXPECT_EQ(fx.emitted[0].account_email_domain, "example.com");

  // Not an address: no domain.
  fx.handle(frame("claude_code", R"({"hook_event_name":"Stop","user_email":"nobody"})"));
  EXPECT_FALSE(fx.emitted[1].account_email_domain);

  // From the account list, by the event's tool slug.
  const std::string slug = fx.emitted[0].tool_slug.value_or("");
  ASSERT_FALSE(slug.empty());
  fx.accounts = {{slug, std::string("bob@corp.example")}, {"other", std::string("x@y.example")}, {slug, std::nullopt}};
  fx.handle(frame("claude_code", kStop));
  EXPECT_EQ(fx.emitted[2].account_email_domain, "corp.example");
}

TEST(FrameHandler, AccountListIsCachedForSixtySecondsAndMustBeUnambiguous) {
  Fixture fx;
  fx.accounts = {{"claude-code", std::string("a@one.example")}, {"claude-code", std::string("b@two.example")}};
  EXPECT_FALSE(fx.handler->account_email_for_tool("claude-code"));
  EXPECT_EQ(fx.account_loads, 1);
  fx.accounts = {{"claude-code", std::string("a@one.example")}};
  fx.clock.advance_ms(60'000);
  EXPECT_FALSE(fx.handler->account_email_for_tool("claude-code"));  // still the cached rows
  EXPECT_EQ(fx.account_loads, 1);
  fx.clock.advance_ms(1);
  EXPECT_EQ(fx.handler->account_email_for_tool("claude-code"), "a@one.example");
  EXPECT_EQ(fx.account_loads, 2);
  EXPECT_FALSE(fx.handler->account_email_for_tool("codex"));
}

TEST(FrameHandler, SourceOffDropsTheEvent) {
  Fixture fx;
  fx.sources_off = {"hook.claude_code"};
  fx.handle(frame("claude_code", R"({"hook_event_name":"PreToolUse","tool_name":"mcp__gh__list"})"));
  EXPECT_TRUE(fx.emitted.empty());
  const auto s = fx.stats.snapshot();
  EXPECT_EQ(s.collector_off, 1u);
  EXPECT_EQ(s.mapped, 1u);
  EXPECT_TRUE(fx.registry.copy().by_client.empty());  // dropped before the tool is noted
}

TEST(FrameHandler, OnlyToolUseAboutToHappenFeedsTheObservedTools) {
  Fixture fx;
  fx.handle(frame("claude_code", R"({"hook_event_name":"PostToolUse","tool_name":"mcp__gh__done","tool_use_id":"t1"})"));
  EXPECT_FALSE(fx.registry.take_changed());
  fx.handle(frame("claude_code", R"({"hook_event_name":"PreToolUse","tool_name":"mcp__gh__list","tool_use_id":"t2"})"));
  fx.handle(frame("gemini_cli", R"({"hook_event_name":"BeforeTool","tool_name":"mcp__fs__read","session_id":"g"})"));
  EXPECT_TRUE(fx.registry.take_changed());
  const auto r = fx.registry.copy();
  EXPECT_EQ(r.by_client.at("claude-code").at("gh"), (observed_mcp::ToolSet{"list"}));
  EXPECT_EQ(r.by_client.at("gemini-cli").at("fs"), (observed_mcp::ToolSet{"read"}));
  EXPECT_FALSE(r.by_client.at("claude-code").contains("done"));
}

TEST(FrameHandler, SkillActivationBesideTheToolCall) {
  Fixture fx;
  fx.inventory.rows = {{"claude-code", "pdf", "plugin", std::string("docs"), std::string("hash-1")}};
  fx.inventory.salt_kind = kSaltOrg;
  fx.outcome = rdl::EmitOutcome::dropped(rdl::DropReason::above_level);
  fx.handle(frame("claude_code",
                  R"({"hook_event_name":"PostToolUse","tool_name":"Skill","tool_use_id":"toolu_1","session_id":"s1",
                      "tool_input__skill":"docs:pdf","user_email":"a@b.example"})"),
            true);
  ASSERT_EQ(fx.emitted.size(), 2u);
  const rdl::RdlEvent& skill = fx.emitted[0];
  EXPECT_EQ(skill.event_type, "ai.skill.activated");
  EXPECT_EQ(skill.attributes.at("morvenet.skill.path_hash"), "hash-1");
  EXPECT_EQ(skill.quality.salt, "org");
  EXPECT_TRUE(skill.quality.late);
  EXPECT_EQ(skill.account_email_domain, "b.example");
  EXPECT_TRUE(base::json_equal(*skill.source_ref, parse(R"({"runtime":"claude-code"})")));
  EXPECT_EQ(skill.dedupe_key, "toolu_1");
  EXPECT_EQ(fx.emitted[1].event_type, "ai.tool_call.completed");
  const auto s = fx.stats.snapshot();
  EXPECT_EQ(s.skill, (CounterMap{{"dropped:above_level", 1}}));
  EXPECT_EQ(s.emit, (CounterMap{{"dropped:above_level", 1}}));
}

TEST(FrameHandler, SkillRowsOnlyWhenThePolicyAllowsTheInventory) {
  for (int variant = 0; variant < 2; ++variant) {
    Fixture fx;
    fx.inventory.rows = {{"claude-code", "pdf", "user", std::nullopt, std::string("hash-1")}};
    fx.inventory.salt_kind = kSaltDevice;
    if (variant == 0) fx.level = 0;
    else fx.blocked = {"ai_inventory"};
    fx.handle(frame("claude_code", R"({"hook_event_name":"PostToolUse","tool_name":"Skill","tool_input__skill":"pdf"})"));
    ASSERT_EQ(fx.emitted.size(), 2u);
    EXPECT_FALSE(fx.emitted[0].attributes.contains("morvenet.skill.path_hash"));
    EXPECT_FALSE(fx.emitted[0].quality.salt);
  }
  Fixture fx;
  fx.inventory.rows = {{"claude-code", "pdf", "user", std::nullopt, std::string("hash-1")}};
  fx.inventory.salt_kind = kSaltDevice;
  fx.handle(frame("claude_code", R"({"hook_event_name":"PostToolUse","tool_name":"Skill","tool_input__skill":"pdf"})"));
  ASSERT_EQ(fx.emitted.size(), 2u);
  EXPECT_EQ(fx.emitted[0].quality.salt, "device");
}

TEST(FrameHandler, InvalidSkillTokenGivesOnlyTheToolCall) {
  const std::string bad[] = {std::string(129, 's'), "has space", ""};
  for (const auto& skill : bad) {
    Fixture fx;
    Json record = parse(R"({"hook_event_name":"PostToolUse","tool_name":"Skill"})");
    record["tool_input__skill"] = skill;
    fx.handle(hook_wire::HookFrame{"claude_code", 0, record, std::nullopt});
    ASSERT_EQ(fx.emitted.size(), 1u) << skill;
    EXPECT_EQ(fx.emitted[0].event_type, "ai.tool_call.completed");
    EXPECT_TRUE(fx.stats.snapshot().skill.empty());
  }
}

TEST(FrameHandler, ProxyModelRequest) {
  const char* record = R"({"kind":"model_request","agent":"codex","response_id":"r1","status":200,
                           "input_tokens":1,"output_tokens":2})";
  Fixture fx;
  fx.device.reset();  // the proxy road needs no device id
  fx.handle(frame("proxy", record, 0), true);
  ASSERT_EQ(fx.emitted.size(), 1u);
  const rdl::RdlEvent& ev = fx.emitted[0];
  EXPECT_EQ(ev.event_type, "ai.model_request.completed");
  EXPECT_EQ(ev.occurred_at_ms, fx.clock.now_ms());  // at_ms 0: now
  EXPECT_TRUE(ev.quality.late);
  EXPECT_TRUE(base::json_equal(*ev.source_ref, Json{{"runtime", ev.tool_slug.value_or("")}}));

  fx.accounts = {{ev.tool_slug.value_or(""), std::string("Dev@Work.Example")}};
  fx.clock.advance_ms(61'000);
  fx.handle(frame("proxy", record, 1'650'000'000'000));
  ASSERT_EQ(fx.emitted.size(), 2u);
  EXPECT_EQ(fx.emitted[1].occurred_at_ms, 1'650'000'000'000);
  EXPECT_EQ(fx.emitted[1].account_email_domain, "work.example");

  fx.handle(frame("proxy", R"({"kind":"something_else"})"));
  fx.sources_off = {"proxy.tarvik_cli"};
  fx.handle(frame("proxy", record));
  const auto s = fx.stats.snapshot();
  EXPECT_EQ(s.mapped, 3u);
  EXPECT_EQ(s.proxy_unmapped, 1u);
  EXPECT_EQ(s.collector_off, 1u);
  EXPECT_EQ(s.emit, (CounterMap{{"queued", 2}}));
  EXPECT_EQ(s.runtimes, (CounterMap{{"proxy", 4}}));
}

TEST(FrameHandler, ProxyToolsLists) {
  Fixture fx;
  fx.handle(frame("proxy", R"({"kind":"mcp_tools_list","tools":["a"]})"));
  EXPECT_EQ(fx.stats.snapshot().proxy_unmapped, 1u);

  fx.handle(frame("proxy", R"({"kind":"mcp_tools_list","host":"mcp.example.com","tools":["b",1,"a"]})"));
  EXPECT_EQ(fx.stats.snapshot().tools_lists, 1u);
  EXPECT_TRUE(fx.registry.take_changed());
  EXPECT_EQ(fx.registry.copy().exact_by_host.at("claude-code").at("mcp.example.com"), (observed_mcp::ToolSet{"a", "b"}));

  fx.handle(frame("proxy", R"({"kind":"mcp_tools_list","host":"mcp.example.com","tools":["a","b"]})"));
  EXPECT_FALSE(fx.registry.take_changed());  // the same list again
  EXPECT_EQ(fx.stats.snapshot().tools_lists, 2u);

  fx.handle(frame("proxy", R"({"kind":"mcp_tools_list","host":"h","client":"codex-cli"})"));
  EXPECT_TRUE(fx.registry.copy().exact_by_host.at("codex-cli").contains("h"));

  fx.sources_off = {"proxy.tarvik_cli"};
  fx.handle(frame("proxy", R"({"kind":"mcp_tools_list","host":"other"})"));
  const auto s = fx.stats.snapshot();
  EXPECT_EQ(s.collector_off, 1u);
  EXPECT_EQ(s.tools_lists, 3u);
  EXPECT_TRUE(fx.emitted.empty());
}

TEST(InventoryRowsForSkills, Rule) {
  const auto cached = [] {
    InventoryRows r;
    r.rows.push_back({"claude-code", "x", "user"});
    r.salt_kind = kSaltOrg;
    return r;
  };
  EXPECT_TRUE(inventory_rows_for_skills(0, {}, cached).rows.empty());
  EXPECT_EQ(inventory_rows_for_skills(0, {}, cached).salt_kind, kSaltNone);
  EXPECT_TRUE(inventory_rows_for_skills(3, {"ai_inventory"}, cached).rows.empty());
  EXPECT_EQ(inventory_rows_for_skills(3, {"finance"}, cached).rows.size(), 1u);
  EXPECT_EQ(salt_kind_text(kSaltOrg), "org");
  EXPECT_EQ(salt_kind_text(kSaltDevice), "device");
}

}  // namespace
}  // namespace hook_bridge
