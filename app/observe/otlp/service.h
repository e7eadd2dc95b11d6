// The OTLP receiver as the start-up sees it: a `services::Bridge` whose OTLP half runs the
// receiver's supervisor and whose hook half is handed to another implementation.
#pragma once

#include <memory>

#include "app/agent/services/services.h"
#include "app/observe/otlp/shared.h"

namespace otlp {

// A Bridge that runs `otlp::run_receiver` with the device's AI-tool accounts from
// `load_ai_accounts` and forwards the hook bridge to `hook_side`.
std::shared_ptr<services::Bridge> with_receiver(std::shared_ptr<services::Bridge> hook_side,
                                                AccountsLoader load_ai_accounts);

}  // namespace otlp
