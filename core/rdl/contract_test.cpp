#include "core/rdl/contract.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/rdl/contract_audit.h"

namespace rdl::contract {
namespace {

TEST(ContractLevels, ParseLevelIsExact) {
  EXPECT_EQ(parse_level("off"), CollectionLevel::off);
  EXPECT_EQ(parse_level("apps"), CollectionLevel::apps);
  EXPECT_EQ(parse_level("accounts"), CollectionLevel::accounts);
  EXPECT_EQ(parse_level("usage"), CollectionLevel::usage);
  EXPECT_EQ(parse_level("activity"), CollectionLevel::activity);
  EXPECT_EQ(parse_level("content"), CollectionLevel::content);
  EXPECT_EQ(static_cast<int>(*parse_level("content")), 5);
  EXPECT_FALSE(parse_level("Activity"));
  EXPECT_FALSE(parse_level(""));
  EXPECT_FALSE(parse_level("content "));
  EXPECT_EQ(level_word(CollectionLevel::usage), "usage");
}

TEST(ContractDocument, CarriedDocumentPassesTheAudit) {
  auto status = audit_document(document_text());
  EXPECT_TRUE(status) << status.error().message;
}

TEST(ContractDocument, LoadsOnceForConcurrentFirstUse) {
  std::vector<std::thread> threads;
  std::vector<const ContractIndex*> seen(8, nullptr);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &load(); });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(load_count(), 1);
  EXPECT_EQ(load().version, "1.5");
  EXPECT_EQ(load().schema_version, "rdl@1.0");
}

TEST(ContractLookups, TypesCategoriesAndFloor) {
  const ContractIndex& c = load();
  const EventTypeEntry* skill = c.find_type("ai.skill.activated");
  ASSERT_NE(skill, nullptr);
  EXPECT_EQ(skill->level, CollectionLevel::activity);
  EXPECT_EQ(skill->category, "agent_activity");
  EXPECT_FALSE(c.is_registered("AI.skill.activated"));
  EXPECT_TRUE(c.matches_floor_pattern("system.heartbeat"));
  EXPECT_TRUE(c.matches_floor_pattern("system."));
  EXPECT_FALSE(c.matches_floor_pattern("systemx"));
  EXPECT_FALSE(c.matches_floor_pattern("systemx.heartbeat"));
  EXPECT_TRUE(c.is_listed_floor("policy.decision"));
  EXPECT_FALSE(c.is_listed_floor("os.app.quit"));
  EXPECT_EQ(c.event_types.size(), 87u);
  EXPECT_EQ(c.type_patterns.size(), 11u);
  EXPECT_EQ(c.category_names.size(), 13u);
  EXPECT_EQ(c.content_keys.size(), 14u);
  EXPECT_EQ(c.category_level("network_detail"), CollectionLevel::activity);
}

TEST(ContractLookups, ContentKeysAndFieldLevels) {
  const ContractIndex& c = load();
  EXPECT_TRUE(is_content_key(c, "api_key"));
  EXPECT_TRUE(is_content_key(c, "API_KEY"));
  EXPECT_FALSE(is_content_key(c, "api_keys"));
  EXPECT_EQ(field_level(c, "os.app.frontmost", "dedupe_key"), CollectionLevel::usage);
  EXPECT_EQ(field_level(c, "ai.prompt.submitted", "dedupe_key"), CollectionLevel::activity);
  EXPECT_EQ(field_level(c, "policy.deter.failed", "tool_slug"), CollectionLevel::off);
  EXPECT_EQ(field_level(c, "ai.prompt.submitted", "tool_slug"), CollectionLevel::apps);
  EXPECT_EQ(field_level(c, "not.registered", "model"), CollectionLevel::usage);
  EXPECT_FALSE(field_level(c, "ai.prompt.submitted", "event_id"));
}

TEST(ContractLookups, AttributeSchemasAndLevels) {
  const ContractIndex& c = load();
  const AttributeSchema* in = c.attribute_schema("gen_ai.usage.input_tokens");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->type, "integer");
  EXPECT_EQ(in->minimum, 0.0);
  const AttributeSchema* status = c.attribute_schema("morvenet.request.status");
  ASSERT_NE(status, nullptr);
  ASSERT_TRUE(status->enum_values);
  EXPECT_EQ(status->enum_values->size(), 2u);
  EXPECT_EQ(c.attribute_level("morvenet.session.title"), CollectionLevel::content);
  EXPECT_TRUE(c.has_attribute("morvenet.health.detail"));
  EXPECT_FALSE(c.attribute_level("morvenet.health.detail"));  // follows the event type
  EXPECT_FALSE(c.has_attribute("morvenet.unknown"));
  // Every attribute appears in attribute_levels, with or without a level.
  EXPECT_EQ(c.attribute_levels.size(), c.attribute_schemas.size());
  const std::string* cat = c.entity_field_category("entity.device_state.changed", "vpn_active");
  ASSERT_NE(cat, nullptr);
  EXPECT_EQ(*cat, "network_detail");
}

// Every attribute the fixed builders of the pipeline write is in the dictionary, with
// the JSON type they write.
TEST(ContractDocument, BuilderAttributesAreRegistered) {
  const ContractIndex& c = load();
  struct Key { const char* key; const char* type; };
  const Key keys[] = {
      // process, activity, app and clipboard events
      {"process.executable.name", "string"}, {"process.pid", "integer"}, {"process.parent_pid", "integer"},
      {"morvenet.process.start_time", "string"}, {"morvenet.process.parent_executable", "string"},
      {"morvenet.process.args_hash", "string"}, {"morvenet.usage.bucket_start", "string"},
      {"morvenet.os.active_minutes", "number"}, {"morvenet.os.idle_minutes", "number"},
      {"morvenet.os.screen_locked_minutes", "number"}, {"morvenet.app.bundle_id", "string"},
      {"morvenet.app.focus_minutes", "number"}, {"morvenet.app.slug", "string"}, {"morvenet.app.team_id", "string"},
      {"morvenet.app.duration_ms", "integer"}, {"morvenet.clipboard.direction", "string"},
      // skill activation
      {"morvenet.skill.name", "string"}, {"morvenet.skill.invocation_trigger", "string"},
      {"morvenet.skill.source", "string"}, {"morvenet.skill.plugin_name", "string"},
      {"morvenet.skill.path_hash", "string"},
      // proxy model requests
      {"gen_ai.provider.name", "string"}, {"http.response.status_code", "integer"}, {"gen_ai.response.id", "string"},
      {"server.address", "string"}, {"server.port", "integer"}, {"url.path", "string"},
      {"morvenet.timing.duration_ms", "integer"}, {"gen_ai.response.time_to_first_chunk", "number"},
      {"http.request.body.size", "integer"}, {"http.response.body.size", "integer"},
      {"morvenet.request.rate_limit_remaining", "integer"}, {"gen_ai.response.model", "string"},
      {"morvenet.request.service_tier", "string"}, {"morvenet.request.speed", "string"},
      {"morvenet.request.inference_geo", "string"}, {"morvenet.request.status", "string"}, {"error.type", "string"},
      {"gen_ai.operation.name", "string"}, {"gen_ai.usage.input_tokens", "integer"},
      {"gen_ai.usage.output_tokens", "integer"}, {"gen_ai.usage.cache_read.input_tokens", "integer"},
      {"gen_ai.usage.cache_write.input_tokens", "integer"}, {"gen_ai.usage.reasoning.output_tokens", "integer"},
      {"morvenet.usage.tool_tokens", "integer"},
      // hourly usage
      {"morvenet.usage.request_count", "integer"}, {"morvenet.usage.cache_write_5m_tokens", "integer"},
      {"morvenet.usage.cache_write_1h_tokens", "integer"}, {"morvenet.reported.cost_micro_usd", "integer"},
      {"morvenet.usage.duration_ms", "object"},
      // hook bridge prompt enrichment
      {"morvenet.prompt.line_count", "integer"}, {"morvenet.prompt.language", "string"},
      {"morvenet.prompt.intent", "string"}, {"morvenet.prompt.task_domain", "string"},
      // overflow, heartbeat and collector errors
      {"morvenet.queue.dropped", "integer"}, {"morvenet.queue.dropped_by_type", "object"},
      {"morvenet.queue.size_bytes", "integer"}, {"morvenet.health.agent_version", "string"},
      {"morvenet.health.detail", "string"}, {"morvenet.health.status", "string"}, {"morvenet.health.sensor", "string"},
      {"morvenet.health.sensors", "array"}, {"morvenet.health.error_code", "string"},
      {"morvenet.queue.oldest_event_age_s", "integer"}, {"morvenet.heartbeat.events_sent", "integer"},
      {"morvenet.heartbeat.events_queued", "integer"}, {"morvenet.heartbeat.sequence_last", "integer"},
      {"morvenet.heartbeat.collectors", "object"}, {"morvenet.overhead.cpu_pct_p95", "number"},
      {"morvenet.overhead.rss_bytes_max", "integer"}, {"morvenet.overhead.hook_ms_p95", "number"},
      {"morvenet.overhead.window_s", "integer"},
      // account entities and path hashes
      {"morvenet.entity.before", "object"}, {"morvenet.entity.after", "object"},
      {"morvenet.entity.changed_fields", "array"}, {"morvenet.web.account_hint", "string"},
      {"morvenet.file.path_hash", "string"}, {"morvenet.process.working_directory_hash", "string"},
      {"morvenet.tool.target.path_hash", "string"}, {"morvenet.tool.mcp.url_host", "string"},
      {"morvenet.tool.target", "object"}, {"url.domain", "string"},
  };
  for (const auto& k : keys) {
    const AttributeSchema* s = c.attribute_schema(k.key);
    ASSERT_NE(s, nullptr) << k.key;
    EXPECT_EQ(s->type, k.type) << k.key;
  }
  // The system's own events sit at the floor and their attributes follow the type's level,
  // so they survive every collection level.
  for (const char* t : {"system.heartbeat", "system.queue.overflow", "system.collector.error"}) {
    const EventTypeEntry* e = c.find_type(t);
    ASSERT_NE(e, nullptr);
    for (const auto& key : e->attribute_keys) EXPECT_FALSE(c.attribute_level(key)) << t << " " << key;
  }
  // The attributes of the usage-level aggregates are visible at level usage.
  for (const char* t : {"ai.usage.hourly", "os.session.activity", "os.app.frontmost"}) {
    for (const auto& key : c.find_type(t)->attribute_keys) {
      auto level = c.attribute_level(key);
      EXPECT_TRUE(!level || *level <= CollectionLevel::usage) << t << " " << key;
    }
  }
}

TEST(ContractBuild, RefusesBrokenDocuments) {
  const char* base_doc = R"({"schema_version":"rdl@1.0","eventTypes":{"a.b":{"level":"apps"}},"attributes":{},
    "categories":{},"envelope":{"fields":{}},"floor":{"typePatterns":[]},"contentKeys":{"keys":[]}})";
  EXPECT_TRUE(build_index(base_doc));
  struct Case { const char* name; const char* text; };
  const Case cases[] = {
      {"not json", "{"},
      {"type level not a word", R"({"schema_version":"x","eventTypes":{"a":{"level":"Apps"}},"attributes":{},"categories":{},"envelope":{"fields":{}},"floor":{"typePatterns":[]},"contentKeys":{"keys":[]}})"},
      {"type without level", R"({"schema_version":"x","eventTypes":{"a":{}},"attributes":{},"categories":{},"envelope":{"fields":{}},"floor":{"typePatterns":[]},"contentKeys":{"keys":[]}})"},
      {"attributes array", R"({"schema_version":"x","eventTypes":{},"attributes":[],"categories":{},"envelope":{"fields":{}},"floor":{"typePatterns":[]},"contentKeys":{"keys":[]}})"},
      {"no envelope fields", R"({"schema_version":"x","eventTypes":{},"attributes":{},"categories":{},"envelope":{},"floor":{"typePatterns":[]},"contentKeys":{"keys":[]}})"},
      {"patterns object", R"({"schema_version":"x","eventTypes":{},"attributes":{},"categories":{},"envelope":{"fields":{}},"floor":{"typePatterns":{}},"contentKeys":{"keys":[]}})"},
      {"schema_version number", R"({"schema_version":1,"eventTypes":{},"attributes":{},"categories":{},"envelope":{"fields":{}},"floor":{"typePatterns":[]},"contentKeys":{"keys":[]}})"},
  };
  for (const auto& c : cases) EXPECT_FALSE(build_index(c.text)) << c.name;
  // The audit refuses a structurally valid document that is not this release's contract.
  EXPECT_FALSE(audit_document(base_doc));
}

TEST(ContractBuild, OptionalPiecesAreSkipped) {
  const char* doc = R"({"schema_version":"rdl@1.0",
    "eventTypes":{"t":{"level":"usage","category":null,"schema":{"properties":[]},
                       "envelope_level_overrides":{"model":"Usage","model2":"off"},
                       "entity_field_categories":{"f":"accounts","g":3}}},
    "attributes":{"k":{"type":7,"enum":"x","minimum":"1","x-level":"content"},"m":{"minimum":2}},
    "categories":{"accounts":{"lowest_level":"accounts"},"bad":{"lowest_level":"ACCOUNTS"}},
    "envelope":{"fields":{"model":{"level":"usage"},"event_id":{}}},
    "floor":{"typePatterns":["a.*",3]},"contentKeys":{"keys":["API_Key",null]}})";
  auto idx = build_index(doc);
  ASSERT_TRUE(idx) << idx.error().message;
  const EventTypeEntry* t = idx->find_type("t");
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->category);
  EXPECT_TRUE(t->attribute_keys.empty());
  EXPECT_EQ(t->envelope_level_overrides.size(), 1u);
  EXPECT_EQ(idx->entity_field_categories.at("t").size(), 1u);
  EXPECT_EQ(idx->attribute_schema("k")->type, "");
  EXPECT_FALSE(idx->attribute_schema("k")->enum_values);
  EXPECT_FALSE(idx->attribute_schema("k")->minimum);
  EXPECT_EQ(idx->attribute_schema("m")->minimum, 2.0);
  EXPECT_EQ(idx->attribute_level("k"), CollectionLevel::content);
  EXPECT_EQ(idx->category_names.size(), 2u);
  EXPECT_EQ(idx->category_levels.size(), 1u);
  EXPECT_EQ(idx->envelope_field_levels.size(), 1u);
  EXPECT_EQ(idx->type_patterns.size(), 1u);
  EXPECT_TRUE(is_content_key(*idx, "api_key"));
}

}  // namespace
}  // namespace rdl::contract
