// The policy fan-out: every accepted refresh or status answer carries the organisation's
// policy (and, for a refresh, the user's identity); each part goes to its owner, always in
// the same order. And the un-enrolment that wipes the device's local credentials and
// queued data when the control plane rejects the device. Nothing here talks to the network.
//
// The owners are reached through `PolicySinks`, so that tests can record the order of the
// calls; `policy_wiring` adapts them to the real modules.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/rdl/producer/flags.h"
#include "core/rdl/producer/gate_link.h"
#include "core/session_docs/answers.h"
#include "core/session_docs/members.h"

namespace token {

inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib::token";
inline constexpr std::string_view kDefaultDeviceKeyItem = "ai.welvi.tarvik-desktop.device-key";

// The policy of one answer as the device state keeps it: `org_domains` (the list) stays
// empty, `blocked_categories` is the blocked set, `level` the level index 0 to 4.
using PolicySnapshot = rdl::RedactionPolicy;

// The organisation's 32-byte path key.
using PathKey = std::array<std::uint8_t, 32>;

// Level text: `effective_level` when present, else `collection_level`; "off" 0, "apps" 1,
// "accounts" 2, "usage" 3, "activity" 4, "content" 4 (capped); absent or unknown 0.
// Blocked categories: absent or null give the empty set; an array of strings gives those
// strings; any other value gives every category of the event contract.
PolicySnapshot build_policy_snapshot(const std::optional<std::string>& collection_level,
                                     const std::optional<std::string>& effective_level,
                                     const std::optional<base::Json>& blocked_categories);

// The parts of one answer that the fan-out hands on. A status answer has no identity.
struct PolicyAnswer {
  std::optional<std::string> durable_state;
  std::optional<std::string> enforcement_mode;
  std::optional<std::string> effective_level_text;  // effective_level, else collection_level
  std::optional<base::Json> rdl_flags;
  PolicySnapshot snapshot;
  std::optional<std::vector<std::string>> domains;
  std::optional<std::string> rdl_path_salt;
  std::optional<base::Json> account_detail;
  std::optional<base::Json> settings;
  std::optional<base::Json> user_role;
  std::optional<bool> collection_enforced;
  std::optional<bool> private_use_allowed;
  std::optional<std::string> org_id;
  std::optional<std::string> org_name;
  std::optional<std::string> user_email;
  session_docs::NullableText user_locale;
};

PolicyAnswer policy_answer_from(const RefreshResponse& answer);
PolicyAnswer policy_answer_from(const StatusResponse& answer);

// What `session::apply_answer_policy_state` receives.
struct AnswerPolicyState {
  std::optional<std::string> durable_state;
  bool unenrolled = false;  // always false from the fan-out
  std::optional<std::string> enforcement_mode;
  std::optional<std::string> effective_level_text;
  std::optional<bool> collection_enforced;
  std::optional<bool> private_use_allowed;
};

// The owners of the policy parts; each call is one service of its owner, which takes its
// own lock and judges its own values.
class PolicySinks {
 public:
  virtual ~PolicySinks() = default;
  // device_state::store_policy_snapshot
  virtual void store_policy_snapshot(const PolicySnapshot& snapshot) = 0;
  // The process-wide organisation path key cell (path_salt::set_org_key).
  virtual void set_org_path_key(const std::optional<PathKey>& key) = 0;
  // rdl::set_session_context
  virtual void set_session_context(const std::optional<PathKey>& key) = 0;
  // settings::store_server_settings
  virtual void store_server_settings(const std::optional<base::Json>& settings) = 0;
  // device_state::apply_answer
  virtual void apply_org_id(const std::optional<std::string>& org_id) = 0;
  // device_state::update
  virtual void update_device_state(const std::optional<std::string>& org_id,
                                   const std::optional<std::string>& org_name,
                                   const std::optional<std::string>& user_email,
                                   const session_docs::NullableText& user_locale) = 0;
  // session::set_user_role_from_answer
  virtual void set_user_role_from_answer(const std::optional<base::Json>& user_role) = 0;
  // rdl::set_account_list
  virtual void set_account_list(const std::optional<std::vector<std::string>>& domains) = 0;
  // rdl::set_account_flag
  virtual void set_account_flag(bool all_classes) = 0;
  // rdl::apply_policy_flags
  virtual void apply_policy_flags(const rdl::RdlFlags& flags) = 0;
  // session::apply_answer_policy_state
  virtual void apply_answer_policy_state(const AnswerPolicyState& state) = 0;

  // --- un-enrolment ---
  // session::apply_unenrolled_policy_state
  virtual void apply_unenrolled_policy_state() = 0;
  // session::device_key_service
  virtual std::optional<std::string> device_key_service() = 0;
  // session::wipe
  virtual void wipe_session() = 0;
  // hooks_ffi::secret_delete (failures are the owner's to log)
  virtual void secret_delete(const std::string& item) = 0;
  // ingest::clear_buffer
  virtual void clear_ingest_buffer() = 0;
  // rdl::reset_queue
  virtual void reset_queue() = 0;
  // device_state::clear
  virtual void clear_device_state() = 0;
  // The in-memory user role becomes none (under the role's mutex).
  virtual void reset_user_role() = 0;
};

// Hands each part of the answer to its owner, in this order: policy snapshot, path key
// (the salt decoded by token::decode_base64_key32, replacing whatever it was, then given
// to the producer), server settings, organisation
// id, device-state identity (no organisation id), user role, account list, account flag
// (true only for the JSON string "all_classes"), ingestion flags (empty when absent), and
// the legacy policy state. Never fails.
void apply_policy_answer(const PolicyAnswer& answer, PolicySinks& sinks);

// Logs `message` at Warn, then: un-enrolled policy state, device-key item name (read before
// the wipe; the default name when the session names none), session wipe, deletion of that
// item and then of the default item, legacy ingest buffer, event queue, path key (none,
// also for the producer), device state, user role, account flag false. Never fails.
void unenroll(const std::string& message, PolicySinks& sinks);

}  // namespace token
