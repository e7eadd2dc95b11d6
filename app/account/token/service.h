// The token lifecycle as start-up sees it: the thread body for the enrolled workers and
// the last write of a held rotated pair at exit.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/agent/services/services.h"
#include "app/account/token/lifecycle.h"

namespace token {

class TokenService final : public services::Token {
 public:
  // `make_client` may be empty (the process's HTTP client).
  explicit TokenService(std::shared_ptr<LifecycleServices> services,
                        std::function<base::Result<CallClient>(long)> make_client = {});

  // token::run_lifecycle on the calling thread, with the env's clock, sleeper and stop.
  void run_lifecycle(const std::string& functions_url, const services::ThreadEnv& env) override;
  // Writes a rotated pair that is still held; logs the outcome.
  void persist_pending_pair_at_exit() override;

  bool holding_pair() const { return pending_.holding(); }

 private:
  std::shared_ptr<LifecycleServices> services_;
  std::function<base::Result<CallClient>(long)> make_client_;
  PendingPairCell pending_;
};

}  // namespace token
