// What the producer takes of the redaction gate, the path salt, the account classes and
// the overhead meter, under the names the producer's code uses; plus the policy
// pre-check that mirrors the gate's first steps for callers that decide before emitting.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/rdl/account_class.h"
#include "core/rdl/event.h"
#include "core/rdl/events/overhead.h"
#include "core/rdl/path_salt.h"
#include "core/rdl/redact/gate.h"

namespace rdl {

using PathSalt = path_salt::PathSalt;
using DropReason = redact::DropReason;
using RedactionPolicy = redact::RedactionPolicy;
using OverheadReport = overhead::OverheadReport;
using redact::drop_reason_name;

namespace producer {

// The gate's verdict: the cleaned event, or the reason it was dropped.
using GateResult = redact::GateResult;
using GateFn = GateResult (*)(RdlEvent event, const RedactionPolicy& policy, const AccountClassifier* classifier,
                              const PathSalt& salt);

// The event gate.
inline GateResult default_gate(RdlEvent event, const RedactionPolicy& policy, const AccountClassifier* classifier,
                               const PathSalt& salt) {
  return redact::gate_event(std::move(event), policy, classifier, salt);
}

// Scrubs the attributes of one of the producer's own events at level activity; returns
// the number of redactions.
std::uint32_t scrub_system_attributes(const PathSalt& salt, Attributes& attributes);

// The gate's registry, floor, level-and-category and account steps: the reason they
// would drop the event, or nothing. Floor types (a floor pattern, or a type registered at
// level off) skip the level, category and account rules; a non-floor event whose account
// rule applies passes only when its type lies at or below usage and the policy level.
std::optional<DropReason> policy_verdict(const RedactionPolicy& policy, const RdlEvent& event,
                                         const AccountClassifier* classifier);

// Whether the policy may admit some event of the type: it is registered and a floor type,
// or its level and category pass (the account rule, which only drops more, is left to
// each event).
bool policy_may_admit_type(const RedactionPolicy& policy, std::string_view event_type);

// policy_verdict gives no drop.
bool policy_admits(const RedactionPolicy& policy, const RdlEvent& event, const AccountClassifier* classifier);

}  // namespace producer
}  // namespace rdl
