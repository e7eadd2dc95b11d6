#include "core/rdl/producer/gate_link.h"

#include <algorithm>
#include <array>


namespace rdl {

std::string_view drop_reason_name(DropReason reason) {
  static constexpr std::array<std::string_view, 8> kNames{
      "unknown_type",          "above_level",      "blocked_category", "personal_account",
      "content_in_attributes", "private_category", "special_category", "rejected_by_server"};
  auto i = static_cast<std::size_t>(reason);
  return i < kNames.size() ? kNames[i] : std::string_view("unknown_type");
}

namespace producer {

bool is_floor_type(std::string_view event_type) {
  const auto& contract = rdl::contract::load();
  const auto* entry = contract.find_type(event_type);
  if (!entry) return false;
  return contract.matches_floor_pattern(event_type) || entry->level == CollectionLevel::off;
}

bool account_permits_full_level(const RdlEvent& event, const AccountClassifier* classifier) {
  if (!event.account_email_domain) {
    const auto* entry = rdl::contract::load().find_type(event.event_type);
    if (entry && entry->category && *entry->category == "os_activity") return true;
  }
  if (!classifier) return false;
  return classifier->switch_byte() != 0 || classifier->account_class(event) == AccountClass::corporate;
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
  if (!account_permits_full_level(event, classifier)) {
    std::uint8_t cap = std::min<std::uint8_t>(policy.level, 3);
    if (type_level > cap) return DropReason::personal_account;
  }
  return std::nullopt;
}

bool policy_admits(const RedactionPolicy& policy, const RdlEvent& event, const AccountClassifier* classifier) {
  return !policy_verdict(policy, event, classifier).has_value();
}

// Stand-in gate: the policy verdict only; the event passes unchanged.
GateResult default_gate(RdlEvent event, const RedactionPolicy& policy, const AccountClassifier* classifier,
                        const PathSalt&) {
  if (auto reason = policy_verdict(policy, event, classifier)) return *reason;
  return event;
}

std::uint32_t scrub_system_attributes(const PathSalt&, Attributes&) { return 0; }

}  // namespace producer
}  // namespace rdl
