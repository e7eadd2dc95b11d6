// What the producer needs of the redaction gate and of the overhead meter: the policy
// record, the drop reasons, the gate call, the scrub of the producer's own events and the
// overhead report. Until the gate module is in the build these are private stand-ins with
// the same shapes (the stand-in gate applies the contract's registry, floor, level,
// category and account rules; the stand-in scrub changes nothing); this header is the one
// place that switches to the real ones.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <array>

#include "core/rdl/contract.h"
#include "core/rdl/event.h"

namespace rdl {

namespace producer::standin {

struct PathSalt {
  std::string device_salt;
  std::optional<std::array<std::uint8_t, 32>> org_key;
};

enum class AccountClass : std::uint8_t { corporate = 0, external = 1, personal = 2, unknown = 3 };

class AccountClassifier {
 public:
  virtual ~AccountClassifier() = default;
  virtual AccountClass account_class(const RdlEvent& event) const = 0;
  virtual std::uint8_t switch_byte() const = 0;
};

}  // namespace producer::standin

using PathSalt = producer::standin::PathSalt;
using AccountClassifier = producer::standin::AccountClassifier;
using AccountClass = producer::standin::AccountClass;

// Why an event was refused; the codes and names are fixed (7 is the producer's own).
enum class DropReason : std::uint8_t {
  unknown_type = 0,
  above_level = 1,
  blocked_category = 2,
  personal_account = 3,
  content_in_attributes = 4,
  private_category = 5,
  special_category = 6,
  rejected_by_server = 7,
};

// "unknown_type", "above_level", ..., "rejected_by_server".
std::string_view drop_reason_name(DropReason reason);

// The organisation's policy as the gate reads it.
struct RedactionPolicy {
  std::vector<std::string> org_domains;
  std::set<std::string, std::less<>> blocked_categories;
  std::uint8_t level = 0;  // off 0 ... content 5
};

// The summary of one window of the agent's overhead meter.
struct OverheadReport {
  double cpu_pct_p95 = 0;
  std::uint64_t rss_bytes_max = 0;
  std::optional<double> hook_ms_p95;
  std::uint64_t window_s = 1;
};

namespace producer {

// The gate's verdict: the cleaned event, or the reason it was dropped.
using GateResult = std::variant<RdlEvent, DropReason>;
using GateFn = GateResult (*)(RdlEvent event, const RedactionPolicy& policy, const AccountClassifier* classifier,
                              const PathSalt& salt);

// The event gate.
GateResult default_gate(RdlEvent event, const RedactionPolicy& policy, const AccountClassifier* classifier,
                        const PathSalt& salt);

// Scrubs the attributes of one of the producer's own events at level activity; returns
// the number of redactions.
std::uint32_t scrub_system_attributes(const PathSalt& salt, Attributes& attributes);

// The account rule of the gate leaves the event uncapped.
bool account_permits_full_level(const RdlEvent& event, const AccountClassifier* classifier);

// The gate's first four steps (registry, floor, level and category, account rule): the
// reason they would drop the event, or nothing. Floor types (a floor pattern, or a type
// registered at level off) skip the level, category and account rules; a non-floor event
// whose account is not uncapped passes only when its type lies at or below usage and the
// policy level.
std::optional<DropReason> policy_verdict(const RedactionPolicy& policy, const RdlEvent& event,
                                         const AccountClassifier* classifier);

// policy_verdict gives no drop.
bool policy_admits(const RedactionPolicy& policy, const RdlEvent& event, const AccountClassifier* classifier);

// The type is a floor type of the contract: it matches a floor pattern, or it is
// registered at level off. Such events are exempt from the level, category and account
// rules.
bool is_floor_type(std::string_view event_type);

}  // namespace producer
}  // namespace rdl
