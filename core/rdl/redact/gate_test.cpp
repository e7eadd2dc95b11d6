#include "core/rdl/redact/gate.h"

#include <gtest/gtest.h>

#include "core/rdl/redact/fake_classifier.h"

namespace {

using namespace rdl::redact;
using rdl::RdlEvent;
using rdl::redact::testing::FakeClassifier;

const PathSalt kDeviceSalt{std::string(64, 'c'), std::nullopt};

RedactionPolicy policy_at(std::uint8_t level, std::set<std::string, std::less<>> blocked = {}) {
  RedactionPolicy p;
  p.level = level;
  p.blocked_categories = std::move(blocked);
  return p;
}

RdlEvent make(std::string_view type, std::optional<std::string> domain = std::nullopt) {
  RdlEvent e = rdl::envelope::new_event(type, "test", rdl::Surface::desktop, 1'700'000'000'000);
  e.account_email_domain = std::move(domain);
  return e;
}

constexpr std::uint8_t kApps = 1, kUsage = 3, kActivity = 4;
const FakeClassifier kPersonal(AccountClass::personal, 0);
const FakeClassifier kCorporate(AccountClass::corporate, 0);
const FakeClassifier kSwitchOn(AccountClass::personal, 1);

DropReason drop_of(const GateResult& r) { return r.has_value() ? static_cast<DropReason>(255) : r.error(); }

TEST(Gate, DropReasonNames) {
  EXPECT_EQ(drop_reason_name(DropReason::unknown_type), "unknown_type");
  EXPECT_EQ(drop_reason_name(DropReason::special_category), "special_category");
  EXPECT_EQ(drop_reason_name(DropReason::rejected_by_server), "rejected_by_server");
}

TEST(Gate, UnknownTypeFirst) {
  RdlEvent e = make("ai.Skill.activated");
  e.attributes["prompt"] = "x";
  EXPECT_EQ(drop_of(gate_event(e, policy_at(kActivity), &kCorporate, kDeviceSalt)), DropReason::unknown_type);
}

TEST(Gate, FloorTypesPassAtLevelOff) {
  RdlEvent hb = make("system.heartbeat");
  hb.attributes["morvenet.health.detail"] = "ok";
  auto r = gate_event(hb, policy_at(0), nullptr, kDeviceSalt);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->attributes.at("morvenet.health.detail"), "ok");
  EXPECT_TRUE(gate_event(make("entity.device.changed"), policy_at(0), nullptr, kDeviceSalt).has_value());
  // policy.decision is a floor type registered at activity.
  EXPECT_TRUE(gate_event(make("policy.decision"), policy_at(0), nullptr, kDeviceSalt).has_value());
}

TEST(Gate, LevelAndCategory) {
  EXPECT_EQ(drop_of(gate_event(make("ai.tool_call.completed"), policy_at(kUsage), &kCorporate, kDeviceSalt)),
            DropReason::above_level);
  EXPECT_EQ(drop_of(gate_event(make("ai.tool_call.completed"), policy_at(kActivity, {"tool_calls"}), &kCorporate,
                               kDeviceSalt)),
            DropReason::blocked_category);
  EXPECT_TRUE(gate_event(make("ai.tool_call.completed"), policy_at(kActivity, {"accounts"}), &kSwitchOn, kDeviceSalt)
                  .has_value());
  // A floor type is never refused for its level or category.
  EXPECT_TRUE(gate_event(make("policy.decision"), policy_at(kApps, {"tool_calls"}), nullptr, kDeviceSalt).has_value());
}

TEST(Gate, AccountRule) {
  const std::string personal = "gmail.com";
  EXPECT_EQ(drop_of(gate_event(make("ai.prompt.submitted", personal), policy_at(kActivity), &kPersonal, kDeviceSalt)),
            DropReason::personal_account);
  RdlEvent hourly = make("ai.usage.hourly", personal);
  hourly.attributes["gen_ai.operation.name"] = "chat for ann@example.com";
  hourly.session_id = "s1";
  auto kept = gate_event(hourly, policy_at(kActivity), &kPersonal, kDeviceSalt);
  ASSERT_TRUE(kept.has_value());
  // Capped at usage (session_id is an activity field) and account redaction on.
  EXPECT_FALSE(kept->session_id.has_value());
  const std::string pseudonym = account_key(kDeviceSalt, "ann@example.com").substr(0, 16) + "@example.com";
  EXPECT_EQ(kept->attributes.at("gen_ai.operation.name"), "chat for " + pseudonym);
  EXPECT_EQ(kept->quality.redactions, 1u);

  for (const FakeClassifier* c : {&kSwitchOn, &kCorporate}) {
    RdlEvent p = make("ai.prompt.submitted", personal);
    p.session_id = "s1";
    p.attributes["morvenet.prompt.origin"] = "typed by ann@example.com";
    auto r = gate_event(p, policy_at(kActivity), c, kDeviceSalt);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->session_id, "s1");
    EXPECT_EQ(r->attributes.at("morvenet.prompt.origin"), "typed by ann@example.com");  // no account redaction
    EXPECT_TRUE(gate_event(make("ai.usage.hourly", personal), policy_at(kActivity), c, kDeviceSalt).has_value());
  }
}

TEST(Gate, AccountRuleWithoutDomain) {
  // os_activity without an account domain is never capped, not even without a classifier.
  EXPECT_TRUE(gate_event(make("os.process.started"), policy_at(kActivity), nullptr, kDeviceSalt).has_value());
  EXPECT_TRUE(account_permits_full_level(make("os.process.started"), nullptr));
  // Another category is capped, unless the switch is on.
  EXPECT_EQ(drop_of(gate_event(make("ai.tool_call.completed"), policy_at(kActivity), &kCorporate, kDeviceSalt)),
            DropReason::personal_account);
  EXPECT_TRUE(gate_event(make("ai.tool_call.completed"), policy_at(kActivity), &kSwitchOn, kDeviceSalt).has_value());
  EXPECT_EQ(drop_of(gate_event(make("ai.tool_call.completed"), policy_at(kActivity), nullptr, kDeviceSalt)),
            DropReason::personal_account);
  EXPECT_FALSE(account_permits_full_level(make("ai.tool_call.completed"), nullptr));
  EXPECT_FALSE(account_permits_full_level(make("ai.tool_call.completed"), &kCorporate));
  EXPECT_TRUE(account_permits_full_level(make("ai.tool_call.completed", "corp.example"), &kCorporate));
  EXPECT_TRUE(account_permits_full_level(make("ai.tool_call.completed"), &kSwitchOn));
  // With an account domain, os_activity follows the classifier like every other category.
  EXPECT_FALSE(account_permits_full_level(make("os.process.started", "gmail.com"), &kPersonal));
}

TEST(Gate, ContentKeys) {
  RdlEvent e = make("ai.tool_call.completed");
  e.attributes["morvenet.tool.target"] =
      base::Json{{"a", base::Json::array({base::Json{{"b", base::Json{{"Prompt", "x"}}}}})}};
  EXPECT_EQ(drop_of(gate_event(e, policy_at(kActivity), &kSwitchOn, kDeviceSalt)), DropReason::content_in_attributes);
  RdlEvent h = make("ai.tool_call.completed");
  h.attributes["morvenet.request.headers"] = base::Json{{"Prompt", "x"}};
  EXPECT_TRUE(gate_event(h, policy_at(kActivity), &kSwitchOn, kDeviceSalt).has_value());
  // Floor events too.
  RdlEvent f = make("system.heartbeat");
  f.attributes["morvenet.health.detail"] = base::Json{{"TOKEN", 1}};
  EXPECT_EQ(drop_of(gate_event(f, policy_at(kActivity), nullptr, kDeviceSalt)), DropReason::content_in_attributes);
  EXPECT_TRUE(attributes_hold_content_key(rdl::Attributes{{"api_key", 1}}));
  EXPECT_FALSE(attributes_hold_content_key(rdl::Attributes{{"x.env", base::Json{{"token", 1}}}}));
  EXPECT_TRUE(attributes_hold_content_key(rdl::Attributes{{"x.env", 1}, {"y", base::Json::array({base::Json::array({base::Json{{"body", 1}}})})}}));
}

TEST(Gate, PrivateHosts) {
  RdlEvent e = make("ai.tool_call.completed");
  e.attributes["morvenet.tool.mcp.url_host"] = "Online.Sparkasse.de";
  EXPECT_EQ(drop_of(gate_event(e, policy_at(kActivity), &kSwitchOn, kDeviceSalt)), DropReason::private_category);

  RdlEvent f = make("policy.intervention");
  f.attributes["url.domain"] = "sparkasse.de";
  f.attributes["process.pid"] = 42;
  auto r = gate_event(f, policy_at(kActivity), nullptr, kDeviceSalt);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->attributes.contains("url.domain"));
  EXPECT_EQ(r->attributes.at("process.pid"), 42);
  EXPECT_EQ(r->quality.dropped_fields, std::vector<std::string>{"attributes.url.domain"});

  RdlEvent g = make("ai.tool_call.completed");
  g.attributes["morvenet.tool.target"] = base::Json{{"url_host", "wiki.corp.example"}};
  RedactionPolicy org = policy_at(kActivity);
  org.org_domains = {"corp.example"};
  EXPECT_EQ(drop_of(gate_event(g, org, &kSwitchOn, kDeviceSalt)), DropReason::private_category);
  EXPECT_TRUE(gate_event(g, policy_at(kActivity), &kSwitchOn, kDeviceSalt).has_value());
}

TEST(Gate, SpecialCategories) {
  RdlEvent e = make("system.heartbeat");
  e.attributes["morvenet.health.detail"] = "my diagnosis is bad";
  EXPECT_EQ(drop_of(gate_event(e, policy_at(0), nullptr, kDeviceSalt)), DropReason::special_category);
  RdlEvent k = make("ai.tool_call.completed");
  k.attributes["morvenet.tool.target"] = base::Json{{"Gewerkschaft", 1}};
  EXPECT_EQ(drop_of(gate_event(k, policy_at(kActivity), &kSwitchOn, kDeviceSalt)), DropReason::special_category);
  RdlEvent top = make("ai.tool_call.completed");
  top.attributes["diagnosis"] = 1;
  auto r = gate_event(top, policy_at(kActivity), &kSwitchOn, kDeviceSalt);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->quality.unknown_keys, std::vector<std::string>{"diagnosis"});
}

TEST(Gate, AttributeLevels) {
  RdlEvent e = make("web.app.visited");
  e.attributes["morvenet.web.account_hint"] = "h";  // accounts
  e.attributes["morvenet.app.slug"] = "claude";      // apps
  e.attributes["not.in.contract"] = "x";
  auto r = gate_event(e, policy_at(kApps), &kSwitchOn, kDeviceSalt);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->attributes.size(), 1u);
  EXPECT_EQ(r->attributes.at("morvenet.app.slug"), "claude");
  EXPECT_EQ(r->quality.unknown_keys, std::vector<std::string>{"not.in.contract"});
  const std::vector<std::string> dropped = {"attributes.morvenet.web.account_hint", "attributes.not.in.contract"};
  EXPECT_EQ(r->quality.dropped_fields, dropped);

  // A floor event keeps attributes up to its own type's level.
  RdlEvent f = make("policy.decision");
  f.attributes["error.type"] = "denied";  // activity
  auto rf = gate_event(f, policy_at(kApps), nullptr, kDeviceSalt);
  ASSERT_TRUE(rf.has_value());
  EXPECT_TRUE(rf->attributes.contains("error.type"));
  RdlEvent h = make("system.heartbeat");
  h.attributes["error.type"] = "x";  // activity, above the heartbeat's own level off
  auto rh = gate_event(h, policy_at(kApps), nullptr, kDeviceSalt);
  ASSERT_TRUE(rh.has_value());
  EXPECT_FALSE(rh->attributes.contains("error.type"));
}

TEST(Gate, EntitySnapshots) {
  RdlEvent e = make("entity.device_state.changed");
  e.attributes["morvenet.entity.before"] = base::Json{{"local_ips", "10.0.0.2"}, {"firewall_enabled", true}};
  e.attributes["morvenet.entity.after"] = base::Json{{"local_ips", "10.0.0.3"}, {"firewall_enabled", true}};
  e.attributes["morvenet.entity.changed_fields"] = base::Json::array({"local_ips", 3});
  auto r = gate_event(e, policy_at(kUsage), nullptr, kDeviceSalt);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->attributes.at("morvenet.entity.after"), (base::Json{{"firewall_enabled", true}}));
  EXPECT_EQ(r->attributes.at("morvenet.entity.changed_fields"), base::Json::array({3}));
  const std::vector<std::string> dropped = {"attributes.morvenet.entity.before.local_ips",
                                            "attributes.morvenet.entity.after.local_ips"};
  EXPECT_EQ(r->quality.dropped_fields, dropped);

  RdlEvent only = make("entity.device_state.changed");
  only.attributes["morvenet.entity.after"] = base::Json{{"vpn_active", true}};
  only.attributes["morvenet.entity.changed_fields"] = base::Json::array({"vpn_active"});
  EXPECT_EQ(drop_of(gate_event(only, policy_at(kUsage), nullptr, kDeviceSalt)), DropReason::blocked_category);
  // Blocked category of a field, at activity.
  RdlEvent blocked = make("entity.device_state.changed");
  blocked.attributes["morvenet.entity.after"] = base::Json{{"firewall_enabled", true}};
  EXPECT_EQ(drop_of(gate_event(blocked, policy_at(kActivity, {"security_posture"}), nullptr, kDeviceSalt)),
            DropReason::blocked_category);
  RdlEvent empty = make("entity.device_state.changed");
  empty.attributes["morvenet.entity.after"] = base::Json::object();
  EXPECT_TRUE(gate_event(empty, policy_at(kUsage), nullptr, kDeviceSalt).has_value());
  EXPECT_EQ(entity_fields_to_drop(base::Json{{"vpn_names", 1}, {"dns_servers", 1}, {"unknown", 1}, {"sip_enabled", 1}},
                                  "entity.device_state.changed", policy_at(kUsage), rdl::CollectionLevel::usage),
            (std::vector<std::string>{"dns_servers", "vpn_names"}));
}

TEST(Gate, EnvelopeFields) {
  RdlEvent e = make("ai.usage.hourly", "corp.example");
  e.session_id = "s";
  e.model = "m";
  e.dedupe_key = "d";
  auto r = gate_event(e, policy_at(kUsage), &kCorporate, kDeviceSalt);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->session_id.has_value());
  EXPECT_EQ(r->model, "m");
  EXPECT_EQ(r->dedupe_key, "d");
  EXPECT_EQ(r->quality.dropped_fields, std::vector<std::string>{"session_id"});
}

TEST(Gate, SaltLabelAndRedactions) {
  PathSalt org = kDeviceSalt;
  org.org_key = std::array<std::uint8_t, 32>{};
  RdlEvent e = make("ai.tool_call.completed");
  e.attributes["error.type"] = "failed at /tmp/a.log and /var/b.log";
  e.source_ref = base::Json{{"file", "/Users/ann/x.jsonl"}};
  e.quality.redactions = 5;
  auto r = gate_event(e, policy_at(kActivity), &kSwitchOn, org);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->quality.salt, "org");
  EXPECT_EQ(r->quality.redactions, 8u);
  EXPECT_EQ(r->source_ref->at("file").get<std::string>().size(), 64u);

  e.quality.salt = "device";
  EXPECT_EQ(gate_event(e, policy_at(kActivity), &kSwitchOn, org)->quality.salt, "device");
  EXPECT_EQ(gate_event(e, policy_at(kActivity), &kSwitchOn, kDeviceSalt)->quality.salt, "device");

  RdlEvent p = make("os.process.started");
  p.attributes["morvenet.process.args_hash"] = std::string(64, 'a');
  auto rp = gate_event(p, policy_at(kActivity), nullptr, kDeviceSalt);
  ASSERT_TRUE(rp.has_value());
  EXPECT_EQ(rp->quality.salt, "device");
  EXPECT_TRUE(has_path_hash_attribute(*rp));
  RdlEvent q = make("os.process.started");
  EXPECT_FALSE(gate_event(q, policy_at(kActivity), nullptr, kDeviceSalt)->quality.salt.has_value());
}

TEST(Gate, ScrubsKeptEvents) {
  RdlEvent e = make("ai.tool_call.completed");
  e.attributes["error.type"] = "Bearer abcdefghijklmnopqrstuvwx";
  auto r = gate_event(e, policy_at(kActivity), &kSwitchOn, kDeviceSalt);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->attributes.at("error.type"), "Bearer [SECRET_1]");
  EXPECT_EQ(r->quality.redactions, 1u);
}

}  // namespace
