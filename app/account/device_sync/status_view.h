// The answer of `get_sync_status`: the legacy policy state's standing and level with the
// last successful sync and the last error of the process's sync state, as one compact
// object {"enrolled", "level", "enforced", "private_use_allowed", "last_ok_at",
// "last_error"} in this order. The two locks are taken one after the other, never together.
#pragma once

#include <optional>
#include <string>

#include "app/account/device_state/legacy_policy.h"
#include "app/account/device_sync/sync_state.h"

namespace device_sync {

// The text of the record for this policy record (none: before the sensors set it up) and
// sync state.
std::string write_status_view(const std::optional<legacy_policy::LegacyPolicyState>& policy, const SyncState& state);

// write_status_view over the process's legacy policy state and sync state.
std::string status_view();

}  // namespace device_sync
