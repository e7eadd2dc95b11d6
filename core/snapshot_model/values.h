// The value form of the snapshot records: JSON values whose objects keep their keys in
// ascending byte order (base::Json's std::map), with the members and presence rules of the
// text form (writers.h). Writing a value compactly gives sorted keys at every depth: the
// canonical text the snapshot hash is taken over, and the identity that enrollment merges
// into its request.
#pragma once

#include <vector>

#include "base/json.h"
#include "core/snapshot_model/records.h"

namespace snapshot_model {

base::Json serialize_state(const SnapshotState& state);
base::Json capabilities_value(const Capabilities& caps);
base::Json rows_to_values(const std::vector<AppRow>& rows);
base::Json rows_to_values(const std::vector<InventoryRow>& rows);
base::Json rows_to_values(const std::vector<SnapshotAccountRow>& rows);
base::Json serialize_hardware(const HardwareIdentity& identity);
base::Json interface_value(const NetworkInterface& iface);

}  // namespace snapshot_model
