// The OTLP receiver as the start-up sees it: a `services::Bridge` whose OTLP half runs the
// receiver's supervisor and whose hook half is handed to another implementation.
#pragma once

#include <memory>

#include "app/agent/services/services.h"

namespace otlp {

// A Bridge that runs `otlp::run_receiver` and forwards the hook bridge to `hook_side`.
std::shared_ptr<services::Bridge> with_receiver(std::shared_ptr<services::Bridge> hook_side);

}  // namespace otlp
