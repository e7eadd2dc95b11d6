#include "app/account/policy/policy.h"

#include <array>
#include <utility>

#include "core/device_key/token_texts.h"
#include "core/logging/logging.h"
#include "core/rdl/contract.h"

namespace token {
namespace {

std::uint8_t level_rank(const std::optional<std::string>& text) {
  if (!text) return 0;
  static constexpr std::array<std::string_view, 6> kLevels = {"off", "apps", "accounts", "usage", "activity",
                                                               "content"};
  for (std::uint8_t i = 0; i < kLevels.size(); ++i)
    if (kLevels[i] == *text) return i > 4 ? 4 : i;
  return 0;
}

}  // namespace

PolicySnapshot build_policy_snapshot(const std::optional<std::string>& collection_level,
                                     const std::optional<std::string>& effective_level,
                                     const std::optional<base::Json>& blocked_categories) {
  PolicySnapshot snapshot;
  snapshot.level = level_rank(effective_level ? effective_level : collection_level);
  if (!blocked_categories || blocked_categories->is_null()) return snapshot;
  bool only_strings = blocked_categories->is_array();
  if (only_strings)
    for (const base::Json& el : *blocked_categories) only_strings = only_strings && el.is_string();
  if (only_strings) {
    for (const base::Json& el : *blocked_categories) snapshot.blocked_categories.insert(el.get<std::string>());
  } else {
    // A malformed value blocks every category.
    const auto& names = rdl::contract::load().category_names;
    snapshot.blocked_categories.insert(names.begin(), names.end());
  }
  return snapshot;
}

namespace {

// The policy members that refresh and status answers share.
template <class Answer>
PolicyAnswer shared_policy_members(const Answer& a) {
  PolicyAnswer p;
  p.durable_state = a.durable_state;
  p.enforcement_mode = a.enforcement_mode;
  p.effective_level_text = a.effective_level ? a.effective_level : a.collection_level;
  p.rdl_flags = a.rdl_flags;
  p.snapshot = build_policy_snapshot(a.collection_level, a.effective_level, a.blocked_categories);
  p.domains = a.domains;
  p.rdl_path_salt = a.rdl_path_salt;
  p.account_detail = a.account_detail;
  p.settings = a.settings;
  p.user_role = a.user_role;
  p.collection_enforced = a.collection_enforced;
  p.private_use_allowed = a.private_use_allowed;
  return p;
}

}  // namespace

PolicyAnswer policy_answer_from(const RefreshResponse& a) {
  PolicyAnswer p = shared_policy_members(a);
  p.org_id = a.org_id;
  p.org_name = a.org_name;
  p.user_email = a.user_email;
  p.user_locale = a.user_locale;
  return p;
}

PolicyAnswer policy_answer_from(const StatusResponse& a) { return shared_policy_members(a); }

void apply_policy_answer(const PolicyAnswer& answer, PolicySinks& sinks) {
  sinks.store_policy_snapshot(answer.snapshot);

  const std::optional<PathKey> key = answer.rdl_path_salt ? decode_base64_key32(*answer.rdl_path_salt) : std::nullopt;
  sinks.set_org_path_key(key);
  sinks.set_session_context(key);

  sinks.store_server_settings(answer.settings);
  sinks.apply_org_id(answer.org_id);
  sinks.update_device_state(std::nullopt, answer.org_name, answer.user_email, answer.user_locale);
  sinks.set_user_role_from_answer(answer.user_role);
  sinks.set_account_list(answer.domains);

  const bool all_classes = answer.account_detail && answer.account_detail->is_string() &&
                           answer.account_detail->get_ref<const std::string&>() == "all_classes";
  sinks.set_account_flag(all_classes);

  sinks.apply_policy_flags(answer.rdl_flags ? rdl::parse_rdl_flags(*answer.rdl_flags) : rdl::RdlFlags{});

  AnswerPolicyState state;
  state.durable_state = answer.durable_state;
  state.unenrolled = false;
  state.enforcement_mode = answer.enforcement_mode;
  state.effective_level_text = answer.effective_level_text;
  state.collection_enforced = answer.collection_enforced;
  state.private_use_allowed = answer.private_use_allowed;
  sinks.apply_answer_policy_state(state);
}

void unenroll(const std::string& message, PolicySinks& sinks) {
  logging::warn(kLogTarget, message);
  sinks.apply_unenrolled_policy_state();
  const std::string key_item = sinks.device_key_service().value_or(std::string(kDefaultDeviceKeyItem));
  sinks.wipe_session();
  sinks.secret_delete(key_item);
  sinks.secret_delete(std::string(kDefaultDeviceKeyItem));
  sinks.clear_ingest_buffer();
  sinks.reset_queue();
  sinks.set_org_path_key(std::nullopt);
  sinks.set_session_context(std::nullopt);
  sinks.clear_device_state();
  sinks.reset_user_role();
  sinks.set_account_flag(false);
}

}  // namespace token
