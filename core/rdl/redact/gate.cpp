#include "core/rdl/redact/gate.h"

#include <algorithm>

#include "core/rdl/redact/account.h"
#include "core/rdl/redact/hosts/hosts.h"
#include "core/rdl/redact/special.h"

namespace rdl::redact {
namespace {

using rdl::contract::ContractIndex;

CollectionLevel to_level(std::uint8_t v) { return static_cast<CollectionLevel>(std::min<std::uint8_t>(v, 5)); }

bool search_for_content_key(const ContractIndex& contract, const base::Json& value);

bool object_holds_content_key(const ContractIndex& contract, const base::Json::object_t& obj) {
  for (const auto& [k, v] : obj) {
    if (rdl::contract::is_content_key(contract, k)) return true;
    if (!is_container_key(k) && search_for_content_key(contract, v)) return true;
  }
  return false;
}

bool search_for_content_key(const ContractIndex& contract, const base::Json& value) {
  if (value.is_object()) return object_holds_content_key(contract, value.get_ref<const base::Json::object_t&>());
  if (value.is_array()) {
    for (const base::Json& el : value)
      if (search_for_content_key(contract, el)) return true;
  }
  return false;
}

// The entity field rule: the field's category is blocked, or its lowest level lies above
// the effective level.
bool field_withheld(const ContractIndex& contract, std::string_view event_type, std::string_view field,
                    const RedactionPolicy& policy, CollectionLevel effective) {
  const std::string* category = contract.entity_field_category(event_type, field);
  if (category == nullptr) return false;
  if (policy.blocked_categories.contains(*category)) return true;
  const auto lowest = contract.category_level(*category);
  return lowest && *lowest > effective;
}

template <class T>
void clear_envelope_field(std::optional<T>& field, std::string_view name, const ContractIndex& contract,
                          std::string_view event_type, CollectionLevel effective, std::vector<std::string>& dropped) {
  const auto level = rdl::contract::field_level(contract, event_type, name);
  if (!level || *level <= effective) return;
  if (field.has_value()) dropped.emplace_back(name);
  field.reset();
}

}  // namespace

std::string_view drop_reason_name(DropReason reason) {
  const auto i = static_cast<std::size_t>(reason);
  return i < kDropReasonNames.size() ? kDropReasonNames[i] : std::string_view{};
}

bool attributes_hold_content_key(const Attributes& attributes) {
  return object_holds_content_key(rdl::contract::load(), attributes);
}

bool has_path_hash_attribute(const RdlEvent& event) {
  for (const char* key : {"morvenet.file.path_hash", "morvenet.process.working_directory_hash",
                          "morvenet.tool.target.path_hash", "morvenet.process.args_hash", "morvenet.skill.path_hash"})
    if (event.attributes.contains(key)) return true;
  return false;
}

std::vector<std::string> entity_fields_to_drop(const base::Json& entity, std::string_view event_type,
                                               const RedactionPolicy& policy, CollectionLevel effective_level) {
  std::vector<std::string> keys;
  if (!entity.is_object()) return keys;
  const ContractIndex& contract = rdl::contract::load();
  for (const auto& [k, v] : entity.get_ref<const base::Json::object_t&>())
    if (field_withheld(contract, event_type, k, policy, effective_level)) keys.push_back(k);
  return keys;
}

ScrubReport scrub_source_ref(const PathSalt& salt, base::Json& value, CollectionLevel effective_level) {
  ScrubContext ctx(salt, effective_level);
  scrub_value(ctx, value);
  return ScrubReport{std::move(ctx.dropped_fields), ctx.redactions, ctx.hashed_paths};
}

bool account_permits_full_level(const RdlEvent& event, const AccountClassifier* classifier) {
  if (!event.account_email_domain) {
    const auto* entry = rdl::contract::load().find_type(event.event_type);
    if (entry != nullptr && entry->category == "os_activity") return true;
  }
  return classifier != nullptr &&
         (classifier->switch_byte() != 0 || classify_account(*classifier, event) == AccountClass::corporate);
}

GateResult gate_event(RdlEvent event, const RedactionPolicy& policy, const AccountClassifier* classifier,
                      const PathSalt& salt) {
  const ContractIndex& contract = rdl::contract::load();
  const std::string& type = event.event_type;
  Quality& q = event.quality;
  Attributes& attrs = event.attributes;

  // 1. Registry.
  const rdl::contract::EventTypeEntry* entry = contract.find_type(type);
  if (entry == nullptr) return std::unexpected(DropReason::unknown_type);

  // 2.-4. Floor, level, category and the account rule.
  const CollectionLevel policy_level = to_level(policy.level);
  CollectionLevel effective = policy_level;
  bool floor = contract.matches_floor_pattern(type) || entry->level == CollectionLevel::off;
  bool account_redaction = false;
  if (!floor) {
    if (entry->level > policy_level) return std::unexpected(DropReason::above_level);
    if (entry->category && !policy.blocked_categories.empty() && policy.blocked_categories.contains(*entry->category))
      return std::unexpected(DropReason::blocked_category);
    const bool os_activity_without_account = !event.account_email_domain && entry->category == "os_activity";
    const bool classifier_lets_through =
        classifier != nullptr &&
        (classifier->switch_byte() != 0 || classify_account(*classifier, event) == AccountClass::corporate);
    if (!os_activity_without_account && !classifier_lets_through) {
      const CollectionLevel cap = std::min(policy_level, CollectionLevel::usage);
      if (entry->level > cap) return std::unexpected(DropReason::personal_account);
      effective = cap;
      account_redaction = true;
    }
  }

  // 5. Content keys.
  if (object_holds_content_key(contract, attrs)) return std::unexpected(DropReason::content_in_attributes);

  // 6. Private hosts.
  bool private_host = false;
  for (std::string_view host : host_attributes(attrs)) {
    if (private_host_category(host, policy.org_domains)) {
      private_host = true;
      break;
    }
  }
  if (private_host) {
    if (!floor) return std::unexpected(DropReason::private_category);
    for (const char* key : {"url.domain", "server.address", "morvenet.tool.mcp.url_host", "morvenet.tool.target"})
      if (attrs.erase(key) != 0) q.dropped_fields.push_back(std::string("attributes.") + key);
  }

  // 7. Special categories: no exemption.
  for (const auto& [k, v] : attrs)
    if (value_matches_special_category(v)) return std::unexpected(DropReason::special_category);

  // 8. Attribute levels.
  for (auto it = attrs.begin(); it != attrs.end();) {
    const std::string& key = it->first;
    bool keep;
    if (contract.has_attribute(key)) {
      const CollectionLevel level = contract.attribute_level(key).value_or(entry->level);
      keep = level <= effective || (floor && level <= entry->level);
    } else {
      q.unknown_keys.push_back(key);
      keep = false;
    }
    if (keep) {
      ++it;
    } else {
      q.dropped_fields.push_back("attributes." + key);
      it = attrs.erase(it);
    }
  }

  // 9. Entity snapshots.
  if (contract.entity_field_categories.contains(type)) {
    std::vector<std::string> pending;
    for (const char* key : {"morvenet.entity.before", "morvenet.entity.after"}) {
      auto it = attrs.find(key);
      if (it == attrs.end() || !it->second.is_object()) continue;
      for (const std::string& field : entity_fields_to_drop(it->second, type, policy, effective)) {
        it->second.erase(field);
        pending.push_back(std::string("attributes.") + key + "." + field);
      }
    }
    bool changed_empty = true;
    if (auto it = attrs.find("morvenet.entity.changed_fields"); it != attrs.end() && it->second.is_array()) {
      base::Json kept = base::Json::array();
      for (base::Json& el : it->second) {
        if (el.is_string() && field_withheld(contract, type, el.get_ref<const std::string&>(), policy, effective))
          continue;
        kept.push_back(std::move(el));
      }
      it->second = std::move(kept);
      changed_empty = it->second.empty();
    }
    if (!pending.empty()) {
      q.dropped_fields.insert(q.dropped_fields.end(), pending.begin(), pending.end());
      const auto after = attrs.find("morvenet.entity.after");
      const bool after_empty = after == attrs.end() || !after->second.is_object() || after->second.empty();
      if (changed_empty && after_empty) return std::unexpected(DropReason::blocked_category);
    }
  }

  // 10. Envelope fields.
  clear_envelope_field(event.session_id, "session_id", contract, type, effective, q.dropped_fields);
  clear_envelope_field(event.turn_id, "turn_id", contract, type, effective, q.dropped_fields);
  clear_envelope_field(event.agent_id, "agent_id", contract, type, effective, q.dropped_fields);
  clear_envelope_field(event.trace_id, "trace_id", contract, type, effective, q.dropped_fields);
  clear_envelope_field(event.span_id, "span_id", contract, type, effective, q.dropped_fields);
  clear_envelope_field(event.parent_span_id, "parent_span_id", contract, type, effective, q.dropped_fields);
  clear_envelope_field(event.dedupe_key, "dedupe_key", contract, type, effective, q.dropped_fields);
  clear_envelope_field(event.source_ref, "source_ref", contract, type, effective, q.dropped_fields);
  clear_envelope_field(event.tool_slug, "tool_slug", contract, type, effective, q.dropped_fields);
  clear_envelope_field(event.provider, "provider", contract, type, effective, q.dropped_fields);
  clear_envelope_field(event.model, "model", contract, type, effective, q.dropped_fields);
  clear_envelope_field(event.runtime_location, "runtime_location", contract, type, effective, q.dropped_fields);
  clear_envelope_field(event.data_types, "data_types", contract, type, effective, q.dropped_fields);
  clear_envelope_field(event.policy_decision, "policy_decision", contract, type, effective, q.dropped_fields);

  // 11. Account entities.
  if (account_redaction) q.redactions += redact_account_entity(salt, type, attrs);

  // 12. Attribute scrub.
  ScrubReport report = redact_attribute_map(salt, attrs, effective);
  q.redactions += report.redactions;
  q.dropped_fields.insert(q.dropped_fields.end(), std::make_move_iterator(report.dropped_fields.begin()),
                          std::make_move_iterator(report.dropped_fields.end()));
  std::uint32_t hashed = report.hashed_paths;

  // 13. Source reference.
  if (event.source_ref) {
    const ScrubReport r = scrub_source_ref(salt, *event.source_ref, effective);
    q.redactions += r.redactions;
    hashed += r.hashed_paths;
  }

  // 14. Salt label.
  if (hashed != 0) {
    const char* label = salt.org_key ? "org" : "device";
    q.salt = (!q.salt || *q.salt == label) ? std::string(label) : std::string("device");
  } else if (!q.salt && has_path_hash_attribute(event)) {
    q.salt = "device";
  }

  return event;
}

}  // namespace rdl::redact
