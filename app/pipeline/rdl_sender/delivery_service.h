// The event pipeline's senders as the start-up sees them (services::Delivery): the event
// sender, the legacy enforcement-event sender and the snapshot at exit, over the agent's
// session and legacy policy state handed in as callbacks.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/pipeline/rdl_sender/sender.h"
#include "app/agent/services/services.h"

namespace rdl {

struct DeliveryHooks {
  // session::access_token
  AccessTokenFn access_token;
  // hooks_ffi::policy_levels as its five bytes
  std::function<PolicyLevels()> policy_levels;
  // The consent recorded in the session.
  std::function<std::optional<bool>()> consent;
  // platform_caps::platform_capabilities; none: default_capabilities()
  std::function<Capabilities()> capabilities;
};

class DeliveryService final : public services::Delivery {
 public:
  explicit DeliveryService(DeliveryHooks hooks) : hooks_(std::move(hooks)) {}
  void run_legacy_sender(const std::string& functions_url, const services::ThreadEnv& env) override;
  void run_event_sender(const std::string& functions_url, const services::ThreadEnv& env) override;
  void write_snapshot_now() override;

 private:
  DeliveryHooks hooks_;
};

}  // namespace rdl
