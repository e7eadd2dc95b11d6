#include "core/rdl/producer/gate_link.h"

#include <algorithm>

#include "core/rdl/contract.h"
#include "core/rdl/redact/scrub.h"

namespace rdl::producer {

std::uint32_t scrub_system_attributes(const PathSalt& salt, Attributes& attributes) {
  return redact::redact_attribute_map(salt, attributes, CollectionLevel::activity).redactions;
}

std::optional<DropReason> policy_verdict(const RedactionPolicy& policy, const RdlEvent& event,
                                         const AccountClassifier* classifier) {
  const auto& contract = rdl::contract::load();
  const auto* entry = contract.find_type(event.event_type);
  if (!entry) return DropReason::unknown_type;
  if (contract.matches_floor_pattern(event.event_type) || entry->level == CollectionLevel::off) return std::nullopt;
  auto type_level = static_cast<std::uint8_t>(entry->level);
  if (type_level > policy.level) return DropReason::above_level;
  if (entry->category && policy.blocked_categories.contains(*entry->category)) return DropReason::blocked_category;
  if (!redact::account_permits_full_level(event, classifier)) {
    std::uint8_t cap = std::min<std::uint8_t>(policy.level, static_cast<std::uint8_t>(CollectionLevel::usage));
    if (type_level > cap) return DropReason::personal_account;
  }
  return std::nullopt;
}

bool policy_may_admit_type(const RedactionPolicy& policy, std::string_view event_type) {
  const auto& contract = rdl::contract::load();
  const auto* entry = contract.find_type(event_type);
  if (!entry) return false;
  if (contract.matches_floor_pattern(event_type) || entry->level == CollectionLevel::off) return true;
  if (static_cast<std::uint8_t>(entry->level) > policy.level) return false;
  return !(entry->category && policy.blocked_categories.contains(*entry->category));
}

bool policy_admits(const RedactionPolicy& policy, const RdlEvent& event, const AccountClassifier* classifier) {
  return !policy_verdict(policy, event, classifier).has_value();
}

}  // namespace rdl::producer
