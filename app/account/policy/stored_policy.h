// The policy the device last received, kept beside the stored session, so that a start
// runs under it until the control plane answers again: the collectors open as the
// organisation last said (and never wider), and what they see queues until a token is
// there, also when the first refresh after the start fails.
//
// What is kept are the parts of an answer that decide what may be collected: the
// redaction policy (level and blocked categories), the organisation's path key, the
// verified domain list and the all-classes switch, and the ingestion switches. Settings,
// identity, the user's role and the legacy policy state are not kept: they wait for the
// next answer (the legacy state stays "enrolled, no policy yet" until then).
//
// `PolicyKeepingSinks` sees each fan-out pass by on its way to the owners and hands the
// parts to a keeper (the session store) when the fan-out reaches its last step;
// `restore_policy` gives kept parts back to the owners in the fan-out's order. The stored
// text holds the path key, so it lives in the credential store, never in a plain file.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/account/policy/policy.h"
#include "base/result.h"

namespace token {

struct StoredPolicy {
  PolicySnapshot snapshot;  // level and blocked categories (the list stays empty)
  std::optional<PathKey> path_key;
  std::optional<std::vector<std::string>> domains;
  bool all_classes = false;
  rdl::RdlFlags flags;
  bool operator==(const StoredPolicy& o) const {
    return snapshot.level == o.snapshot.level && snapshot.blocked_categories == o.snapshot.blocked_categories &&
           path_key == o.path_key && domains == o.domains && all_classes == o.all_classes &&
           flags.rdl_ingest == o.flags.rdl_ingest && flags.flags == o.flags.flags;
  }
};

// {"all_classes":..,"blocked_categories":[..],"domains":[..] (when known),"flags":{..},
//  "level":n,"path_key":"<64 hex>" (when known)}; the flags object holds "rdl_ingest"
// and every source flag.
std::string serialize_stored_policy(const StoredPolicy& policy);
// The strict reader of that text: a missing, mistyped or repeated member refuses it.
base::Result<StoredPolicy> deserialize_stored_policy(std::string_view text);

// Hands the kept parts to their owners in the fan-out's order: redaction policy, path key
// (cell, then producer), domain list, all-classes switch, ingestion switches.
void restore_policy(const StoredPolicy& policy, PolicySinks& owners);

// Forwards every call to `inner` unchanged; remembers the policy parts of the fan-out
// pass going by and hands them to `keep` just before the pass's last step (the legacy
// policy state) reaches its owner, so that whatever that step wakes finds them kept.
class PolicyKeepingSinks final : public PolicySinks {
 public:
  using Keeper = std::function<void(const StoredPolicy&)>;
  PolicyKeepingSinks(std::shared_ptr<PolicySinks> inner, Keeper keep);

  void store_policy_snapshot(const PolicySnapshot& snapshot) override;
  void set_org_path_key(const std::optional<PathKey>& key) override;
  void set_session_context(const std::optional<PathKey>& key) override;
  void store_server_settings(const std::optional<base::Json>& settings) override;
  void apply_org_id(const std::optional<std::string>& org_id) override;
  void update_device_state(const std::optional<std::string>& org_id, const std::optional<std::string>& org_name,
                           const std::optional<std::string>& user_email,
                           const session_docs::NullableText& user_locale) override;
  void set_user_role_from_answer(const std::optional<base::Json>& user_role) override;
  void set_account_list(const std::optional<std::vector<std::string>>& domains) override;
  void set_account_flag(bool all_classes) override;
  void apply_policy_flags(const rdl::RdlFlags& flags) override;
  void apply_answer_policy_state(const AnswerPolicyState& state) override;

  void apply_unenrolled_policy_state() override;
  std::optional<std::string> device_key_service() override;
  void wipe_session() override;
  void secret_delete(const std::string& item) override;
  void clear_ingest_buffer() override;
  void reset_queue() override;
  void clear_device_state() override;
  void reset_user_role() override;

 private:
  std::shared_ptr<PolicySinks> inner_;
  Keeper keep_;
  std::mutex mu_;
  // The parts of the pass going by; none outside a pass (an un-enrolment ends one).
  std::optional<StoredPolicy> pass_;
};

}  // namespace token
