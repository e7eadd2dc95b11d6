#include "core/logging/admission/admission.h"

namespace rdl::policy {

bool allows_event_type(std::uint8_t level, const CategorySet& blocked_categories, std::string_view event_type,
                       const contract::ContractIndex& contract) {
  const contract::EventTypeEntry* entry = contract.find_type(event_type);
  if (!entry) return false;
  if (contract.matches_floor_pattern(event_type)) return true;
  const auto type_level = static_cast<std::uint8_t>(entry->level);
  if (type_level == 0) return true;
  if (type_level > level) return false;
  if (!entry->category) return true;
  return blocked_categories.find(*entry->category) == blocked_categories.end();
}

bool allows_event_type(std::uint8_t level, const CategorySet& blocked_categories, std::string_view event_type) {
  return allows_event_type(level, blocked_categories, event_type, contract::load());
}

bool floor_allows_event_type(std::string_view event_type, const contract::ContractIndex& contract) {
  if (contract.matches_floor_pattern(event_type)) return true;
  const contract::EventTypeEntry* entry = contract.find_type(event_type);
  return entry && entry->level == CollectionLevel::off;
}

bool floor_allows_event_type(std::string_view event_type) {
  return floor_allows_event_type(event_type, contract::load());
}

}  // namespace rdl::policy
