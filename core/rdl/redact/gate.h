// The redaction gate: every event the producer admits passes here before it receives an
// identity. The gate either keeps the event, cleaned (fields above the collection level or
// in blocked categories removed, entity snapshots reduced, accounts redacted, secrets
// scrubbed, paths hashed, every removal recorded in the quality object), or consumes it and
// answers only a drop reason. Pure: no state, no lock, no log.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/rdl/contract.h"
#include "core/rdl/event.h"
#include "core/rdl/redact/scrub.h"
#include "core/rdl/redact/types.h"

namespace rdl::redact {

enum class DropReason : std::uint8_t {
  unknown_type = 0,
  above_level = 1,
  blocked_category = 2,
  personal_account = 3,
  content_in_attributes = 4,
  private_category = 5,
  special_category = 6,
  rejected_by_server = 7,  // never given by the gate; the producer's code for server refusals
};

// The code-to-text table, by code.
inline constexpr std::array<std::string_view, 8> kDropReasonNames = {
    "unknown_type",          "above_level",      "blocked_category", "personal_account",
    "content_in_attributes", "private_category", "special_category", "rejected_by_server"};

std::string_view drop_reason_name(DropReason reason);

// The organisation's policy as the gate reads it.
struct RedactionPolicy {
  std::vector<std::string> org_domains;
  std::set<std::string, std::less<>> blocked_categories;
  std::uint8_t level = 0;  // CollectionLevel: off 0 ... content 5
};

// The kept event, or the reason it was dropped (the event is then destroyed).
using GateResult = std::expected<RdlEvent, DropReason>;

// `classifier` may be null (no account context).
GateResult gate_event(RdlEvent event, const RedactionPolicy& policy, const AccountClassifier* classifier,
                      const PathSalt& salt);

// True when the account rule leaves the event uncapped: no account domain and a type
// registered with category "os_activity"; or a classifier whose switch is on or that
// classes the event's account as corporate.
bool account_permits_full_level(const RdlEvent& event, const AccountClassifier* classifier);

// The attributes hold a path hash a builder made (file, working directory, tool target,
// arguments or skill path hash).
bool has_path_hash_attribute(const RdlEvent& event);

// A content key occurs at any depth of the map (container values are not searched).
bool attributes_hold_content_key(const Attributes& attributes);

// The keys, in ascending byte order, of one entity snapshot object whose field is withheld
// for the type at the effective level.
std::vector<std::string> entity_fields_to_drop(const base::Json& entity, std::string_view event_type,
                                               const RedactionPolicy& policy, CollectionLevel effective_level);

// Scrubs a standalone value (the event's source_ref) in place with a fresh context.
ScrubReport scrub_source_ref(const PathSalt& salt, base::Json& value, CollectionLevel effective_level);

}  // namespace rdl::redact
