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
