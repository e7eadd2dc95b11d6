// The session as start-up sees it (services::Session): the process's session store and the
// legacy policy state behind start-up's interface.
#pragma once

#include "app/agent/services/services.h"
#include "app/account/session/session.h"
#include "base/clock.h"

namespace session {

class SessionService final : public services::Session {
 public:
  // `stop` ends the background retries of load_at_start (may be null).
  explicit SessionService(base::StopSignal* stop = nullptr, base::Sleeper* sleeper = nullptr)
      : stop_(stop), sleeper_(sleeper ? sleeper : &base::real_sleeper()) {}

  void ensure_cache() override { process().load_once(); }
  bool is_enrolled() override { return session::is_enrolled(); }
  std::optional<std::string> functions_url() override { return session::functions_url(); }
  services::SessionReadState read_state() override {
    return static_cast<services::SessionReadState>(session::read_state().state);
  }
  void load_at_start() override { session::load_at_start(*sleeper_, stop_); }
  void queue_app_discovery_at_start() override;
  std::optional<std::string> access_token() override { return session::access_token(); }

 private:
  base::StopSignal* stop_;
  base::Sleeper* sleeper_;
};

}  // namespace session
