#include "core/log_policy/log_policy.h"

#include <algorithm>

#include "core/logging/admission/admission.h"
#include "core/rdl/contract.h"

namespace logging {

rdl::redact::RedactionPolicy record_filter_meta(std::optional<std::string_view> collection_level,
                                                std::optional<std::string_view> effective_level,
                                                const base::Json* blocked_categories) {
  rdl::redact::RedactionPolicy policy;
  if (blocked_categories != nullptr && !blocked_categories->is_null()) {
    bool only_strings = blocked_categories->is_array();
    if (only_strings)
      for (const base::Json& el : *blocked_categories) only_strings = only_strings && el.is_string();
    if (only_strings) {
      for (const base::Json& el : *blocked_categories) policy.blocked_categories.insert(el.get<std::string>());
    } else {
      const auto& names = rdl::contract::load().category_names;
      policy.blocked_categories.insert(names.begin(), names.end());
    }
  }
  const std::optional<std::string_view> word = effective_level ? effective_level : collection_level;
  const rdl::CollectionLevel level =
      word ? rdl::contract::parse_level(*word).value_or(rdl::CollectionLevel::off) : rdl::CollectionLevel::off;
  policy.level = static_cast<std::uint8_t>(std::min(level, rdl::CollectionLevel::activity));
  return policy;
}

bool target_enabled(const rdl::redact::RedactionPolicy& policy, std::string_view event_type) {
  // The same admission rule as the pipeline's own pre-check.
  return rdl::policy::allows_event_type(policy.level, policy.blocked_categories, event_type);
}

bool target_listed(std::string_view event_type) {
  const rdl::contract::ContractIndex& contract = rdl::contract::load();
  if (contract.matches_floor_pattern(event_type)) return true;
  const rdl::contract::EventTypeEntry* entry = contract.find_type(event_type);
  return entry != nullptr && entry->level == rdl::CollectionLevel::off;
}

}  // namespace logging
