#include "core/rdl/contract_audit.h"

#include <array>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/rdl/contract.h"

namespace rdl::contract {
namespace {

struct LevelTypes {
  CollectionLevel level;
  std::vector<std::string_view> types;
};

const std::array<LevelTypes, 6>& expected_types() {
  static const std::array<LevelTypes, 6> kTypes = {{
      {CollectionLevel::off,
       {"entity.device.changed", "entity.network_state.changed", "entity.device_state.changed", "entity.user.changed",
        "entity.org_unit.changed", "entity.membership.changed", "entity.organization.changed",
        "entity.attestation.changed", "policy.intervention", "policy.deter.attempted", "policy.deter.succeeded",
        "policy.deter.failed", "policy.deter.exhausted", "system.agent.health", "system.sensor_unhealthy",
        "system.collector.error", "system.integrity.failed", "system.heartbeat", "system.enrollment",
        "system.revocation", "system.queue.overflow", "system.level.changed", "policy.collection_policy.changed",
        "access.content.viewed", "access.person.viewed", "access.export.created", "access.raw.queried"}},
      {CollectionLevel::apps,
       {"entity.installed_app.changed", "entity.browser_extension.changed", "entity.ide_extension.changed",
        "entity.agent_installation.changed", "entity.mcp_server.changed", "entity.plugin.changed",
        "entity.skill.changed", "entity.hook_registration.changed", "entity.local_model.changed", "web.app.visited",
        "os.app.launched", "os.app.quit"}},
      {CollectionLevel::accounts, {"entity.external_account.changed"}},
      {CollectionLevel::usage,
       {"ai.usage.hourly", "os.session.activity", "web.usage.hourly", "os.app.frontmost", "vendor.usage.daily",
        "vendor.cost.daily"}},
      {CollectionLevel::activity,
       {"ai.session.started", "ai.session.ended", "ai.session.status_changed", "ai.prompt.submitted",
        "ai.prompt.expanded", "ai.model_request.completed", "ai.model_request.failed", "ai.response.completed",
        "ai.tool_call.requested", "ai.tool_call.decided", "ai.tool_call.completed", "ai.tool_call.failed",
        "ai.mcp.connected", "ai.mcp.disconnected", "ai.subagent.started", "ai.subagent.completed",
        "ai.skill.activated", "ai.plugin.loaded", "ai.hook.executed", "ai.compaction.completed", "ai.model.switched",
        "ai.permission_mode.changed", "ai.elicitation.requested", "web.prompt.submitted", "web.prompt.edited",
        "web.prompt.regenerated", "web.paste", "web.upload", "web.download", "web.copy", "web.share",
        "web.agent_request", "web.response.observed", "os.process.started", "os.process.exited",
        "os.file.accessed", "os.network.flow", "os.clipboard.risk", "policy.decision",
        "vendor.activity.observed"}},
      {CollectionLevel::content, {"vendor.conversation.observed"}},
  }};
  return kTypes;
}

constexpr std::array<std::string_view, 11> kFloorPatterns = {
    "policy.*",           "system.*",         "access.*",         "entity.device.*",
    "entity.device_state.*", "entity.network_state.*", "entity.user.*", "entity.org_unit.*",
    "entity.membership.*", "entity.organization.*", "entity.attestation.*"};

constexpr std::array<std::string_view, 13> kCategories = {
    "security_posture", "ai_inventory",  "ai_sites",      "accounts",      "usage_sums",
    "prompt_metadata",  "model_requests", "tool_calls",   "os_activity",   "network_detail",
    "agent_activity",   "web_actions",   "content"};

constexpr std::array<std::string_view, 14> kContentKeys = {
    "prompt", "prompt_text", "content", "text", "message", "messages", "body",
    "password", "secret", "token", "access_token", "authorization", "cookie", "api_key"};

struct FieldLevel {
  std::string_view field;
  CollectionLevel level;
};

constexpr std::array<FieldLevel, 16> kEnvelopeLevels = {{
    {"policy_decision", CollectionLevel::off},  {"tool_slug", CollectionLevel::apps},
    {"account_class", CollectionLevel::accounts}, {"provider", CollectionLevel::usage},
    {"model", CollectionLevel::usage},          {"dedupe_key", CollectionLevel::activity},
    {"source_ref", CollectionLevel::activity},  {"trace_id", CollectionLevel::activity},
    {"span_id", CollectionLevel::activity},     {"parent_span_id", CollectionLevel::activity},
    {"session_id", CollectionLevel::activity},  {"turn_id", CollectionLevel::activity},
    {"agent_id", CollectionLevel::activity},    {"runtime_location", CollectionLevel::activity},
    {"data_types", CollectionLevel::activity},  {"content_refs", CollectionLevel::content},
}};

constexpr std::array<std::string_view, 6> kDedupeUsageTypes = {"ai.usage.hourly",  "os.session.activity",
                                                               "web.usage.hourly", "os.app.frontmost",
                                                               "vendor.usage.daily", "vendor.cost.daily"};
constexpr std::array<std::string_view, 5> kToolSlugOffTypes = {"policy.intervention", "policy.deter.attempted",
                                                               "policy.deter.succeeded", "policy.deter.failed",
                                                               "policy.deter.exhausted"};
constexpr std::array<std::string_view, 5> kContentAttributes = {
    "morvenet.session.title", "morvenet.session.cwd", "morvenet.policy.justification", "morvenet.tool.target_plain",
    "morvenet.agent.task_summary"};
constexpr std::array<std::string_view, 25> kOtherOtelKeys = {
    "url.domain", "server.address", "server.port", "url.path", "process.pid", "process.parent_pid",
    "process.executable.name", "process.exit.code", "http.response.status_code", "http.request.body.size",
    "http.response.body.size", "error.type", "mcp.method.name", "mcp.protocol.version", "mcp.session.id",
    "vcs.repository.url.full", "vcs.owner.name", "vcs.repository.name", "vcs.ref.head.name",
    "vcs.ref.head.revision", "cloud.provider", "cloud.region", "server_tool_use.web_search_requests",
    "server_tool_use.web_fetch_requests", "source"};
constexpr std::array<std::string_view, 4> kAttributeTypes = {"string", "integer", "number", "boolean"};
constexpr std::array<std::string_view, 2> kContainerTypes = {"array", "object"};

std::string str(std::string_view s) { return std::string(s); }

bool known_attribute_type(const std::string& t) {
  for (auto k : kAttributeTypes) if (t == k) return true;
  for (auto k : kContainerTypes) if (t == k) return true;
  return false;
}

base::Status check_identity(const base::Json& doc) {
  const std::string* name = base::find_string(doc, "name");
  const std::string* version = base::find_string(doc, "version");
  if (name == nullptr || *name != "rdl-events") return base::fail("the contract's name is not rdl-events");
  if (version == nullptr || *version != "1.5") return base::fail("the contract's version is not 1.5");
  return {};
}

base::Status check_types(const ContractIndex& idx) {
  std::size_t expected_total = 0;
  for (const auto& group : expected_types()) {
    expected_total += group.types.size();
    for (auto t : group.types) {
      const EventTypeEntry* e = idx.find_type(t);
      if (e == nullptr) return base::fail("event type " + str(t) + " is not registered");
      if (e->level != group.level) {
        return base::fail("event type " + str(t) + " is not at level " + str(level_word(group.level)));
      }
      const bool floor = idx.matches_floor_pattern(t);
      if (t == "policy.decision") {
        if (!floor || e->category) return base::fail("policy.decision must be a floor type without category");
      } else if (e->level == CollectionLevel::off) {
        if (e->category) return base::fail("floor type " + str(t) + " carries a category");
      } else if (!e->category) {
        return base::fail("event type " + str(t) + " carries no category");
      }
      if (e->category && idx.category_names.find(*e->category) == idx.category_names.end()) {
        return base::fail("event type " + str(t) + " names an unknown category");
      }
    }
  }
  if (idx.event_types.size() != expected_total) {
    return base::fail("the contract registers " + std::to_string(idx.event_types.size()) + " event types, not " +
                      std::to_string(expected_total));
  }
  return {};
}

base::Status check_lists(const ContractIndex& idx) {
  if (idx.type_patterns.size() != kFloorPatterns.size()) return base::fail("the contract does not have 11 floor patterns");
  for (std::size_t i = 0; i < kFloorPatterns.size(); ++i) {
    if (idx.type_patterns[i] != kFloorPatterns[i]) return base::fail("floor pattern " + std::to_string(i) + " differs");
  }
  if (idx.category_names.size() != kCategories.size()) return base::fail("the contract does not have 13 categories");
  for (auto c : kCategories) {
    if (idx.category_names.find(c) == idx.category_names.end()) return base::fail("category " + str(c) + " is missing");
    if (!idx.category_level(c)) return base::fail("category " + str(c) + " has no lowest_level");
  }
  if (idx.content_keys.size() != kContentKeys.size()) return base::fail("the contract does not have 14 content keys");
  for (auto k : kContentKeys) {
    if (idx.content_keys.find(k) == idx.content_keys.end()) return base::fail("content key " + str(k) + " is missing");
  }
  for (const auto& fl : kEnvelopeLevels) {
    auto it = idx.envelope_field_levels.find(fl.field);
    if (it == idx.envelope_field_levels.end() || it->second != fl.level) {
      return base::fail("envelope field " + str(fl.field) + " is not at level " + str(level_word(fl.level)));
    }
  }
  if (idx.envelope_field_levels.size() != kEnvelopeLevels.size()) {
    return base::fail("the envelope has field levels beyond those of this release");
  }
  for (const auto& [name, entry] : idx.event_types) {
    bool dedupe_usage = false, slug_off = false;
    for (auto t : kDedupeUsageTypes) dedupe_usage |= (name == t);
    for (auto t : kToolSlugOffTypes) slug_off |= (name == t);
    std::size_t want = (dedupe_usage ? 1 : 0) + (slug_off ? 1 : 0);
    if (entry.envelope_level_overrides.size() != want) return base::fail("event type " + name + " has unexpected overrides");
    if (dedupe_usage && field_level(idx, name, "dedupe_key") != CollectionLevel::usage) {
      return base::fail("event type " + name + " does not override dedupe_key to usage");
    }
    if (slug_off && field_level(idx, name, "tool_slug") != CollectionLevel::off) {
      return base::fail("event type " + name + " does not override tool_slug to off");
    }
  }
  return {};
}

base::Status check_attributes(const ContractIndex& idx, const base::Json& doc) {
  for (const auto& [key, schema] : idx.attribute_schemas) {
    if (!known_attribute_type(schema.type)) return base::fail("attribute " + key + " has no known type");
    const bool ours = key.starts_with("morvenet.");
    const bool genai = key.starts_with("gen_ai.");
    bool other = false;
    for (auto k : kOtherOtelKeys) other |= (key == k);
    if (!ours && !genai && !other) return base::fail("attribute " + key + " is neither ours nor an OpenTelemetry key");
    auto level = idx.attribute_level(key);
    bool content_attr = false;
    for (auto k : kContentAttributes) content_attr |= (key == k);
    if ((level == CollectionLevel::content) != content_attr) {
      return base::fail("attribute " + key + " has the wrong content level");
    }
    if (is_content_key(idx, key)) return base::fail("attribute " + key + " is itself a content key");
  }
  for (auto k : kOtherOtelKeys) {
    if (!idx.has_attribute(k)) return base::fail("attribute " + str(k) + " is missing");
  }
  // Every schema property of a type refers to a dictionary entry.
  const base::Json& types = doc.at("eventTypes");
  for (const auto& [name, entry] : idx.event_types) {
    for (const auto& key : entry.attribute_keys) {
      if (!idx.has_attribute(key)) return base::fail("event type " + name + " lists the unknown attribute " + key);
      const base::Json& prop = types.at(name).at("schema").at("properties").at(key);
      const std::string* ref = base::find_string(prop, "$ref");
      if (ref == nullptr || *ref != "#/attributes/" + key) {
        return base::fail("event type " + name + " refers to attribute " + key + " wrongly");
      }
    }
  }
  for (const auto& [name, fields] : idx.entity_field_categories) {
    if (!idx.is_registered(name)) return base::fail("entity field categories of an unknown type");
    for (const auto& [field, cat] : fields) {
      if (idx.category_names.find(cat) == idx.category_names.end()) {
        return base::fail("entity field " + field + " of " + name + " names an unknown category");
      }
    }
  }
  return {};
}

}  // namespace

base::Status audit_document(std::string_view document_text) {
  auto built = build_index(document_text);
  if (!built) return std::unexpected(built.error());
  auto doc = base::parse_strict(document_text);
  if (!doc) return std::unexpected(doc.error());
  if (built->schema_version != "rdl@1.0") return base::fail("the contract's schema_version is not rdl@1.0");
  if (auto s = check_identity(*doc); !s) return s;
  if (auto s = check_types(*built); !s) return s;
  if (auto s = check_lists(*built); !s) return s;
  if (auto s = check_attributes(*built, *doc); !s) return s;
  return {};
}

}  // namespace rdl::contract
