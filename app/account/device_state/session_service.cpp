#include "app/account/device_state/session_service.h"

#include "app/account/device_state/legacy_policy.h"

namespace session {

void SessionService::queue_app_discovery_at_start() { session::queue_app_discovery_at_start(); }

}  // namespace session
