// The command line of the agent's elevated copy for one machine-wide configuration job:
// the builder that the integration code uses before it relaunches the agent elevated. The
// parsers that read it back are in cli_modes.h; both sides are this program, so the
// grammar there is the whole contract.
#pragma once

#include <string>
#include <vector>

#include "app/agent/modes/cli_modes.h"

namespace elevated_args {

using ElevatedRequest = cli_modes::ElevatedJob;

// "--morvenet-elevated", then "apply" "--port" PORT or "remove", then "--runtime" and the
// name of each runtime in the request's order.
std::vector<std::string> build(const ElevatedRequest& request);

}  // namespace elevated_args
