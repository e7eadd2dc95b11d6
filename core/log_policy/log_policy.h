// The organisation's redaction policy as the agent builds it from each policy answer of
// the control plane, and the two event-type admission checks over the event contract.
#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"
#include "core/rdl/redact/gate.h"

namespace logging {

// The policy of one answer. org_domains is always empty. blocked_categories: the strings
// of an array made only of strings; empty when the value is absent (nullptr) or null; every
// category of the event contract for any other value (an array holding a non-string
// element included). level: the level word of the effective level when one is given, else
// of the collection level, capped at activity; off when no text is given or the word is no
// level. Never fails.
rdl::redact::RedactionPolicy record_filter_meta(std::optional<std::string_view> collection_level,
                                                std::optional<std::string_view> effective_level,
                                                const base::Json* blocked_categories);

// The contract lets an event of the type through the policy: it is registered, and it is a
// floor type, or registered at off, or within the policy's level and outside its blocked
// categories.
bool target_enabled(const rdl::redact::RedactionPolicy& policy, std::string_view event_type);

// The type matches a floor pattern or is registered at off.
bool target_listed(std::string_view event_type);

}  // namespace logging
