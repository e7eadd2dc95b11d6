// The device snapshot that device sync sends, built from this machine: the gathering of
// one cycle (the configuration scan, the asset scan with the MCP tools the hook bridge has
// seen, the browser and IDE extension lists, the AI tools' accounts, the path salts, the
// blocked categories, the account context and the device record with its posture probe)
// and the build at a level rank through core/status_snapshot/, handed to device sync in
// its own snapshot form (app/account/device_sync/snapshot.h: each section as its compact
// text).
#pragma once

#include <functional>

#include "app/account/device_sync/gatherers.h"
#include "app/account/enrollment/sign_in.h"
#include "core/status_snapshot/build.h"
#include "platform/posture.h"

namespace snapshot_wiring {

struct Deps {
  platform::posture::PostureProbe probe;  // empty: the machine's probe
  std::function<bool()> is_personal;      // empty: the session's ownership
};

// The gathering and the build for device_sync::with_device_sync.
device_sync::Gatherers gatherers(Deps deps = {});

// The hardware identity the enrollment request carries: the value form of the device
// record's identity (health "healthy", every sensor capability false), or none.
enrollment::HardwareIdentity hardware_identity(platform::posture::PostureProbe probe = {});

// The four members of the agent status record (its get_status form) the builder reads:
// the policy state from `enrollment` (3 unenrolled, 4 no policy yet, else the mode's
// byte), consent, health and coverage from their texts.
status_snapshot::AgentStatusInput agent_status_input(const base::Json& status);
// The desktop-app rows of the record's `apps` (no command-line tools).
std::vector<snapshot_model::AppRow> app_rows(const base::Json& status);

snapshot_model::UsageBucketRow usage_row_in(const device_sync::UsageRow& row);
device_sync::UsageRow usage_row_out(const snapshot_model::UsageBucketRow& row);

// The snapshot in device sync's form: the same head, hash and sections, texts as written.
device_sync::Snapshot to_sync_snapshot(const snapshot_model::StatusSnapshot& snapshot);

}  // namespace snapshot_wiring
