#include "app/account/device_state/legacy_policy.h"

#include "app/agent/services/standing.h"

namespace status_model {

std::uint8_t collection_level_rank(const std::optional<std::string>& level) {
  if (!level) return 0;
  if (*level == "apps") return 1;
  if (*level == "accounts") return 2;
  if (*level == "usage") return 3;
  if (*level == "activity" || *level == "content") return 4;
  return 0;
}

void apply_collection_level(legacy_policy::LegacyPolicyState& record, const std::optional<std::string>& level) {
  if (record.mode != legacy_policy::not_enrolled) record.level = collection_level_rank(level);
}

}  // namespace status_model

namespace legacy_policy {

std::uint8_t mode_from_text(const std::optional<std::string>& text) {
  if (text && *text == "strict") return strict;
  if (text && *text == "warn") return warn;
  return monitor;
}

std::uint32_t policy_word(const std::optional<LegacyPolicyState>& record) {
  if (!record) return kWordNotInitialised;
  return static_cast<std::uint32_t>(record->paused) | static_cast<std::uint32_t>(record->collection_enforced) << 8 |
         static_cast<std::uint32_t>(record->private_use_allowed) << 16 | static_cast<std::uint32_t>(record->mode) << 24;
}

std::uint32_t SensorPolicy::word() { return policy_word(get()); }

void SensorPolicy::create(bool enrolled) {
  std::lock_guard lock(mu_);
  record_ = LegacyPolicyState{};
  record_->mode = enrolled ? enrolled_no_policy_yet : not_enrolled;
}

void SensorPolicy::set_discovery(AppDiscovery discovery) {
  std::lock_guard lock(mu_);
  discovery_ = std::move(discovery);
}

std::optional<LegacyPolicyState> SensorPolicy::get() {
  std::lock_guard lock(mu_);
  return record_;
}

template <class F>
void SensorPolicy::change(F&& f) {
  std::lock_guard lock(mu_);
  if (!record_) return;
  const std::uint8_t was_paused = record_->paused, was_mode = record_->mode;
  const std::int64_t now = clock_->now_ms();
  const std::optional<std::int64_t> now_ms = now >= 0 ? std::optional<std::int64_t>(now) : std::nullopt;
  f(*record_);
  const bool skip = was_paused == 0 && was_mode != not_enrolled;
  if (discovery_) discovery_(skip, *record_, now_ms);
}

void SensorPolicy::apply_enrollment(const std::optional<std::string>& enforcement_mode,
                                    const std::optional<std::string>& collection_level,
                                    const std::optional<std::string>& effective_level,
                                    std::optional<bool> collection_enforced, std::optional<bool> private_use_allowed) {
  change([&](LegacyPolicyState& r) {
    r.paused = 0;
    r.mode = mode_from_text(enforcement_mode);
    r.level = status_model::collection_level_rank(effective_level ? effective_level : collection_level);
    r.collection_enforced = collection_enforced.value_or(false) ? 1 : 0;
    r.private_use_allowed = private_use_allowed.value_or(false) ? 1 : 0;
  });
}

void SensorPolicy::apply_answer(const std::optional<std::string>& durable_state, bool revoked,
                                const std::optional<std::string>& enforcement_mode,
                                const std::optional<std::string>& level, std::optional<bool> collection_enforced,
                                std::optional<bool> private_use_allowed) {
  change([&](LegacyPolicyState& r) {
    if (revoked) {
      r = LegacyPolicyState{};
      return;
    }
    if (durable_state) r.paused = *durable_state == "active" ? 0 : 1;
    if (r.mode != not_enrolled) r.mode = mode_from_text(enforcement_mode);
    status_model::apply_collection_level(r, level);
    if (r.mode != not_enrolled) {
      r.collection_enforced = collection_enforced.value_or(false) ? 1 : 0;
      r.private_use_allowed = private_use_allowed.value_or(false) ? 1 : 0;
    }
  });
}

void SensorPolicy::apply_unenrolled() {
  change([](LegacyPolicyState& r) { r = LegacyPolicyState{}; });
}

void SensorPolicy::queue_app_discovery_at_start() {
  change([](LegacyPolicyState& r) {
    if (r.mode == not_enrolled) r.mode = enrolled_no_policy_yet;
  });
}

void SensorPolicy::apply_collection_level(const std::optional<std::string>& level) {
  std::lock_guard lock(mu_);
  if (record_) status_model::apply_collection_level(*record_, level);
}

SensorPolicy& process() {
  static SensorPolicy policy;
  return policy;
}

}  // namespace legacy_policy

namespace session {

void apply_enrollment_policy_state(const std::optional<std::string>& enforcement_mode,
                                   const std::optional<std::string>& collection_level,
                                   const std::optional<std::string>& effective_level,
                                   std::optional<bool> collection_enforced, std::optional<bool> private_use_allowed) {
  legacy_policy::process().apply_enrollment(enforcement_mode, collection_level, effective_level, collection_enforced,
                                            private_use_allowed);
  services::standing::changed();
}

void apply_answer_policy_state(const std::optional<std::string>& durable_state, bool revoked,
                               const std::optional<std::string>& enforcement_mode,
                               const std::optional<std::string>& level, std::optional<bool> collection_enforced,
                               std::optional<bool> private_use_allowed) {
  legacy_policy::process().apply_answer(durable_state, revoked, enforcement_mode, level, collection_enforced,
                                        private_use_allowed);
  // The last step of the policy fan-out: the answer's switches are in force by now.
  services::standing::changed();
}

void apply_unenrolled_policy_state() {
  legacy_policy::process().apply_unenrolled();
  services::standing::changed();
}

void queue_app_discovery_at_start() {
  legacy_policy::process().queue_app_discovery_at_start();
  services::standing::changed();
}

}  // namespace session
