// The hook bridge as the agent's start-up sees it: the Bridge service whose hook half is
// the bridge loop; the OTLP half is passed on to the service that serves it.
#pragma once

#include <functional>
#include <memory>

#include "app/observe/hook_bridge/supervisor.h"
#include "app/agent/services/services.h"

namespace hook_bridge {

class BridgeService final : public services::Bridge {
 public:
  // `deps` are made when the thread starts (so they read the services installed by then);
  // `otlp` serves run_otlp_receiver.
  BridgeService(std::function<BridgeDeps()> deps, std::shared_ptr<services::Bridge> otlp);

  // hook_bridge::run
  void run_hook_bridge(const services::ThreadEnv& env) override;
  void run_otlp_receiver(const services::ThreadEnv& env) override;

 private:
  std::function<BridgeDeps()> deps_;
  std::shared_ptr<services::Bridge> otlp_;
};

// The service of the program: enrollment from `session`, the frame handler's neighbours
// from `handler` (the device id, the AI-tool accounts and the inventory's skill rows that
// the rest of the program keeps), everything else from the event pipeline and the
// platform.
std::shared_ptr<services::Bridge> make_bridge_service(std::shared_ptr<services::Session> session, HandlerDeps handler,
                                                      std::shared_ptr<services::Bridge> otlp);

}  // namespace hook_bridge
