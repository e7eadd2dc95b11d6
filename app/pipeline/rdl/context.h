// The producer's context that arrives from elsewhere — the server's ingestion flags, the
// redaction policy, the organisation id and path salt, the verified domain list and the
// all-classes switch, the clock offset — and the small questions other subsystems ask
// before they collect anything.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/pipeline/rdl/slot.h"
#include "core/rdl/account_class.h"
#include "core/rdl/event.h"
#include "core/rdl/path_salt.h"
#include "core/rdl/producer/flags.h"
#include "core/rdl/producer/gate_link.h"

namespace rdl {

using OrgPathSalt = path_salt::OrgKey;

// The account classifier installed in the producer: the verified domain list (when known)
// and the all-classes switch, as they were when it was built.
using AccountContext = OrgDomainClassifier;

// --- gates other subsystems call before collecting (read without the producer mutex) ---

// The collector's source family is enabled by the process-wide flags.
bool source_enabled(std::string_view collector_or_source);
// False while no producer is open, else source_enabled("transcript.claude_code").
bool claude_transcripts_enabled();
// The master switch `rdl_ingest` of the process-wide flags.
bool ingest_enabled();
// The collection level (0 to 5) of the current redaction policy.
std::uint8_t policy_collection_level();
// The blocked categories of the current redaction policy.
std::set<std::string, std::less<>> blocked_categories_snapshot();
// Whether the event would pass the current policy's level, category and account rules
// (floor types are exempt from the account rule, as in the gate).
bool event_type_permitted(const RdlEvent& event);
// A copy of the process-wide flags.
RdlFlags flags_snapshot();

// --- setters (each takes the producer mutex, then its own item's lock) ---

// Opens the producer when needed and installs the flags in it and process-wide; marks the
// policy as applied. Called once per policy answer.
void apply_policy_flags(RdlFlags flags);
// Present: the open producer's organisation id; absent: closes the producer.
void set_org_id(std::optional<std::string> org_id);
// The organisation's path salt (the decoded `rdl_path_salt`), or nothing at sign-out, into
// the open producer. The caller keeps the organisation path key cell (path_salt::set_org_key),
// which the opener reads.
void set_session_context(std::optional<OrgPathSalt> org_salt);
// Clock offset = local wall clock minus `server_time_ms`; stamped into later envelopes.
void set_clock_offset(std::int64_t server_time_ms);
// The verified domain list of the last policy answer (nothing clears it).
void set_account_list(std::optional<std::vector<std::string>> domains);
// The all-classes switch: 1 when `account_detail` is "all_classes", else 0.
void set_account_flag(std::uint8_t all_classes);
// Replaces the current redaction policy and gives a copy to the open producer
// (device_state::store_policy_snapshot calls it).
void store_redaction_policy(RedactionPolicy policy);
// A copy of the current redaction policy.
RedactionPolicy current_redaction_policy();

// A new account context from the current list and switch.
std::shared_ptr<const AccountContext> account_context_snapshot();
// Installs a fresh account context in the open producer (caller holds the mutex).
void install_account_classifier(ProducerSlot& slot);

namespace context_detail {
// Puts every process-wide item back to its start value (tests).
void reset_for_tests();
}  // namespace context_detail

}  // namespace rdl
