#include "app/account/device_state/session_service.h"

#include "app/account/device_state/legacy_policy.h"
#include "app/account/policy/stored_policy.h"
#include "app/agent/services/standing.h"
#include "core/logging/logging.h"

namespace session {

void SessionService::queue_app_discovery_at_start() { session::queue_app_discovery_at_start(); }

void SessionService::restore_stored_policy() {
  if (!policy_owners_ || !session::is_enrolled()) return;
  const auto text = session::stored_policy();
  if (!text) return;
  auto policy = token::deserialize_stored_policy(*text);
  if (!policy) {
    logging::warn(kLogTarget, "session: the kept policy is not used (" + policy.error().message + ")");
    return;
  }
  token::restore_policy(*policy, *policy_owners_);
  logging::info(kLogTarget, "session: the last policy is in force until the control plane answers");
  services::standing::changed();
}

}  // namespace session
