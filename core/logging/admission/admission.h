// Whether an event of a given type may still be queued or sent: under the organisation's
// policy (its collection level and blocked categories), or, when no policy is known, by
// the event contract's floor alone. Pure functions over the event contract; type names are
// compared byte for byte.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/rdl/contract.h"

namespace rdl::policy {

using CategorySet = std::set<std::string, std::less<>>;

// The policy check: an unknown type is refused (even when a floor pattern matches it); a
// floor type is admitted; a type at level off is admitted; a type above `level` is
// refused; a type without a category is admitted; a type whose category is blocked is
// refused; every other type is admitted.
bool allows_event_type(std::uint8_t level, const CategorySet& blocked_categories, std::string_view event_type,
                       const contract::ContractIndex& contract);
bool allows_event_type(std::uint8_t level, const CategorySet& blocked_categories, std::string_view event_type);

// The same check for any policy record with the members `level` (0 to 4) and
// `blocked_categories` (the policy snapshot of the server's answers, the gate's policy).
template <class Snapshot>
bool allows_event_type(const Snapshot& snapshot, std::string_view event_type) {
  return allows_event_type(static_cast<std::uint8_t>(snapshot.level), snapshot.blocked_categories, event_type);
}

// The floor check: a type that matches a floor pattern (registered or not), or a
// registered type at level off.
bool floor_allows_event_type(std::string_view event_type, const contract::ContractIndex& contract);
bool floor_allows_event_type(std::string_view event_type);

}  // namespace rdl::policy
