#include "app/observe/hook_bridge/service.h"

namespace hook_bridge {

BridgeService::BridgeService(std::function<BridgeDeps()> deps, std::shared_ptr<services::Bridge> otlp)
    : deps_(std::move(deps)), otlp_(std::move(otlp)) {}

void BridgeService::run_hook_bridge(const services::ThreadEnv& env) { run(deps_ ? deps_() : BridgeDeps{}, env); }

void BridgeService::run_otlp_receiver(const services::ThreadEnv& env) {
  if (otlp_) otlp_->run_otlp_receiver(env);
}

std::shared_ptr<services::Bridge> make_bridge_service(std::shared_ptr<services::Session> session, HandlerDeps handler,
                                                      std::shared_ptr<services::Bridge> otlp) {
  auto deps = [session = std::move(session), handler = std::move(handler)] {
    BridgeDeps d;
    if (session) d.is_enrolled = [session] { return session->is_enrolled(); };
    d.handler = handler;
    return d;
  };
  return std::make_shared<BridgeService>(std::move(deps), std::move(otlp));
}

}  // namespace hook_bridge
