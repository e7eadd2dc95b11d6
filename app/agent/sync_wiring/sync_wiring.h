// Device sync and the log export as the commands see them: the `DeviceSync` port gets the
// sync status view, the two request flags of the sync thread and the log export; every
// other member goes to the port it is given.
#pragma once

#include <memory>

#include "app/account/log_export/log_export.h"
#include "app/agent/commands/ports.h"

namespace sync_wiring {

// `export_deps` is the log export's neighbours (the program's by default).
std::shared_ptr<commands::DeviceSync> with_device_sync(std::shared_ptr<commands::DeviceSync> rest,
                                                       export_logs::ExportDeps export_deps = export_logs::default_deps());

}  // namespace sync_wiring
