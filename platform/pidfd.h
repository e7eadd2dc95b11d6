// Process handles that cannot name another process: a pidfd refers to the one process it
// was opened for, even after that process has ended and its pid has been given to
// another. Ending a process goes through its pidfd only, never through a pid number.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/unique_fd.h"

namespace platform::pidfd {

// pidfd_open of `pid` (close-on-exec); none when the process does not exist or the
// kernel has no pidfds. The caller checks afterwards that it is still the process it
// meant (its start time), since the pid may have been reused before the open.
std::optional<UniqueFd> open(std::uint32_t pid);

// True when the process has ended within `timeout_ms` (0: asks without waiting).
bool ended(int pidfd, int timeout_ms);

// Sends SIGKILL through the pidfd: 0, or the errno of the failure (EPERM, ESRCH, ...).
int send_kill(int pidfd);

}  // namespace platform::pidfd
