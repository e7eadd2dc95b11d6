#include "app/account/token/service.h"

#include <unistd.h>

#include "core/logging/logging.h"

namespace token {

TokenService::TokenService(std::shared_ptr<LifecycleServices> services,
                           std::function<base::Result<CallClient>(long)> make_client)
    : services_(std::move(services)), make_client_(std::move(make_client)) {}

void TokenService::run_lifecycle(const std::string& functions_url, const services::ThreadEnv& env) {
  LifecycleEnv lenv{env.clock, env.sleeper, &env.stop, make_client_, static_cast<long>(::getpid())};
  try {
    token::run_lifecycle(functions_url, *services_, lenv, pending_);
  } catch (const std::exception& ex) {
    logging::error(kLogTarget, std::string("token: lifecycle ended by an internal error: ") + ex.what());
  }
}

void TokenService::persist_pending_pair_at_exit() {
  if (!pending_.holding()) return;
  const bool ok = pending_.try_persist(
      [this](const std::string& r, const std::string& a) { return services_->store_rotated_pair(r, a); });
  if (ok) {
    logging::info(kLogTarget, "token: rotated pair persisted at exit");
  } else {
    logging::error(kLogTarget, "token: rotated pair could not be persisted at exit");
  }
}

}  // namespace token
