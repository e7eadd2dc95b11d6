#include "app/ui/update_state/update_state.h"

namespace update {

std::string_view scope_name(InstallScope scope) { return scope == InstallScope::PerMachine ? "PerMachine" : "PerUser"; }

std::optional<UpdateRecord> UpdateState::copy_pending_update() const {
  std::lock_guard lock(pending_mu_);
  return pending_;
}

std::optional<std::string> UpdateState::read_pending_version() const {
  std::lock_guard lock(pending_mu_);
  if (!pending_) return std::nullopt;
  return pending_->version;
}

void UpdateState::set_pending_update(std::optional<UpdateRecord> record) {
  std::lock_guard lock(pending_mu_);
  pending_ = std::move(record);
}

std::optional<std::string> UpdateState::read_installed_version() const {
  std::lock_guard lock(installed_mu_);
  return installed_;
}

void UpdateState::set_installed_version(std::string version) {
  std::lock_guard lock(installed_mu_);
  installed_ = std::move(version);
}

std::optional<std::string> UpdateState::read_auto_attempted() const {
  std::lock_guard lock(attempted_mu_);
  return attempted_;
}

void UpdateState::set_auto_attempted(std::optional<std::string> version) {
  std::lock_guard lock(attempted_mu_);
  attempted_ = std::move(version);
}

std::optional<std::string> UpdateState::take_auto_failed() {
  std::lock_guard lock(failed_mu_);
  return std::exchange(failed_, std::nullopt);
}

void UpdateState::set_auto_failed(std::string version) {
  std::lock_guard lock(failed_mu_);
  failed_ = std::move(version);
}

std::uint64_t UpdateState::begin_check() { return next_check_.fetch_add(1); }

bool UpdateState::claim_outcome(std::uint64_t check) {
  std::lock_guard lock(applied_mu_);
  if (check < applied_) return false;
  applied_ = check;
  return true;
}

InstallScope UpdateState::install_scope(const std::function<InstallScope()>& compute) {
  std::call_once(scope_once_, [&] { scope_ = compute(); });
  return scope_;
}

bool UpdateState::try_begin_install() { return !installing_.exchange(true); }
void UpdateState::end_install() { installing_.store(false); }

}  // namespace update
