// The session as start-up sees it (services::Session): the process's session store and the
// legacy policy state behind start-up's interface, and the policy kept beside the session,
// handed back to the policy's owners when the enrolled workers start.
#pragma once

#include <memory>

#include "app/account/policy/policy.h"
#include "app/agent/services/services.h"
#include "app/account/session/session.h"
#include "base/clock.h"

namespace session {

class SessionService final : public services::Session {
 public:
  // `stop` ends the background retries of load_at_start (may be null).
  explicit SessionService(base::StopSignal* stop = nullptr, base::Sleeper* sleeper = nullptr)
      : stop_(stop), sleeper_(sleeper ? sleeper : &base::real_sleeper()) {}
  // `policy_owners` receive the kept policy (the fan-out's owners of the process); null:
  // restore_stored_policy does nothing.
  explicit SessionService(std::shared_ptr<token::PolicySinks> policy_owners, base::StopSignal* stop = nullptr,
                          base::Sleeper* sleeper = nullptr)
      : stop_(stop), sleeper_(sleeper ? sleeper : &base::real_sleeper()), policy_owners_(std::move(policy_owners)) {}

  void ensure_cache() override { process().load_once(); }
  bool is_enrolled() override { return session::is_enrolled(); }
  std::optional<std::string> functions_url() override { return session::functions_url(); }
  services::SessionReadState read_state() override {
    return static_cast<services::SessionReadState>(session::read_state().state);
  }
  void load_at_start() override { session::load_at_start(*sleeper_, stop_); }
  void queue_app_discovery_at_start() override;
  std::optional<std::string> access_token() override { return session::access_token(); }
  // A kept policy that cannot be read is left alone (Warn): collection waits for the
  // control plane's next answer.
  void restore_stored_policy() override;

 private:
  base::StopSignal* stop_;
  base::Sleeper* sleeper_;
  std::shared_ptr<token::PolicySinks> policy_owners_;
};

}  // namespace session
