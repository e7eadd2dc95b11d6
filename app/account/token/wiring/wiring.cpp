#include "app/account/token/wiring/wiring.h"

#include "app/account/device_state/device_state.h"
#include "app/account/device_state/legacy_policy.h"
#include "app/pipeline/ingest/ingest.h"
#include "app/pipeline/rdl/context.h"
#include "app/pipeline/rdl/queue_files.h"
#include "app/account/secrets/keychain.h"
#include "app/account/session/session.h"
#include "app/account/token/service.h"
#include "core/device_key/token_texts.h"
#include "core/rdl/path_salt.h"

namespace token {

int PowerStandIn::current_phase() {
  std::lock_guard lock(mu_);
  return phase_;
}

void PowerStandIn::mark_refresh_in_flight() {
  std::lock_guard lock(mu_);
  in_flight_ = true;
}

void PowerStandIn::refresh_finished() {
  {
    std::lock_guard lock(mu_);
    in_flight_ = false;
  }
  cv_.notify_all();
}

void PowerStandIn::set_phase(int phase) {
  std::lock_guard lock(mu_);
  phase_ = phase;
}

bool PowerStandIn::wait_refresh_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return !in_flight_; });
}

namespace {

class ProcessPolicySinks final : public PolicySinks {
 public:
  explicit ProcessPolicySinks(ServerSettingsStore settings) : settings_(std::move(settings)) {}

  void store_policy_snapshot(const PolicySnapshot& snapshot) override {
    device_state::store_policy_snapshot(snapshot);
  }
  void set_org_path_key(const std::optional<PathKey>& key) override { path_salt::set_org_key(key); }
  void set_session_context(const std::optional<PathKey>& key) override { rdl::set_session_context(key); }
  void store_server_settings(const std::optional<base::Json>& settings) override {
    if (settings_) settings_(settings);
  }
  void apply_org_id(const std::optional<std::string>& org_id) override { device_state::apply_answer(org_id); }
  void update_device_state(const std::optional<std::string>& org_id, const std::optional<std::string>& org_name,
                           const std::optional<std::string>& user_email,
                           const session_docs::NullableText& user_locale) override {
    device_state::update(org_id, org_name, user_email, user_locale);
  }
  void set_user_role_from_answer(const std::optional<base::Json>& user_role) override {
    session::set_user_role_from_answer(user_role);
  }
  void set_account_list(const std::optional<std::vector<std::string>>& domains) override {
    rdl::set_account_list(domains);
  }
  void set_account_flag(bool all_classes) override { rdl::set_account_flag(all_classes ? 1 : 0); }
  void apply_policy_flags(const rdl::RdlFlags& flags) override { rdl::apply_policy_flags(flags); }
  void apply_answer_policy_state(const AnswerPolicyState& s) override {
    session::apply_answer_policy_state(s.durable_state, s.unenrolled, s.enforcement_mode, s.effective_level_text,
                                       s.collection_enforced, s.private_use_allowed);
  }
  void apply_unenrolled_policy_state() override { session::apply_unenrolled_policy_state(); }
  std::optional<std::string> device_key_service() override { return session::device_key_service(); }
  void wipe_session() override { session::wipe(); }
  void secret_delete(const std::string& item) override { hooks_ffi::secret_delete(item); }
  void clear_ingest_buffer() override { ingest::clear_buffer(); }
  void reset_queue() override { rdl::reset_queue(); }
  void clear_device_state() override { device_state::clear(); }
  void reset_user_role() override { session::reset_user_role(); }

 private:
  ServerSettingsStore settings_;
};

class ProcessLifecycleServices final : public LifecycleServices {
 public:
  ProcessLifecycleServices(std::shared_ptr<PowerPort> power, std::shared_ptr<PolicySinks> sinks)
      : power_(std::move(power)), sinks_(std::move(sinks)) {}

  std::optional<std::string> refresh_token() override { return session::refresh_token(); }
  std::optional<std::string> access_token() override { return session::access_token(); }
  std::optional<std::string> device_id() override { return session::device_id(); }
  bool presence_protected() override { return session::presence_protected(); }
  bool store_rotated_pair(const std::string& refresh_token, const std::string& access_token) override {
    return session::store_rotated_pair(refresh_token, access_token);
  }
  std::optional<RefreshProof> sign_refresh_proof(bool presence_protected, const std::optional<std::string>& device_id,
                                                 const std::string& refresh_token,
                                                 std::optional<std::uint64_t> signed_at) override {
    return device_key::sign_refresh_proof(presence_protected, device_id, refresh_token, signed_at);
  }
  int power_phase() override { return power_->current_phase(); }
  void mark_refresh_in_flight() override { power_->mark_refresh_in_flight(); }
  void refresh_finished() override { power_->refresh_finished(); }
  void set_clock_offset(std::int64_t server_time_ms) override { rdl::set_clock_offset(server_time_ms); }
  std::string unenroll_message(UnenrollTrigger trigger, const std::optional<std::string>& server_error,
                               std::optional<std::uint64_t> secs_since_failed_refresh,
                               const std::vector<std::string>& secrets) override {
    return log_unenroll_trigger(trigger == UnenrollTrigger::status_revoked, server_error, secs_since_failed_refresh,
                                secrets);
  }
  PolicySinks& policy() override { return *sinks_; }

 private:
  std::shared_ptr<PowerPort> power_;
  std::shared_ptr<PolicySinks> sinks_;
};

}  // namespace

std::shared_ptr<PolicySinks> make_process_policy_sinks(ServerSettingsStore store_server_settings) {
  return std::make_shared<ProcessPolicySinks>(std::move(store_server_settings));
}

std::shared_ptr<LifecycleServices> make_process_lifecycle_services(std::shared_ptr<PowerPort> power,
                                                                   std::shared_ptr<PolicySinks> sinks) {
  if (!power) power = std::make_shared<PowerStandIn>();
  return std::make_shared<ProcessLifecycleServices>(std::move(power), std::move(sinks));
}

std::shared_ptr<services::Token> make_token_service(std::shared_ptr<PowerPort> power,
                                                    ServerSettingsStore store_server_settings) {
  return std::make_shared<TokenService>(
      make_process_lifecycle_services(std::move(power), make_process_policy_sinks(std::move(store_server_settings))));
}

}  // namespace token
