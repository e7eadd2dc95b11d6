// The agent's single-instance lock, held in a process-wide cell until the process ends.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/clock.h"
#include "platform/instance_lock.h"

namespace instance_lock {

using platform::instance_lock::InstanceLockResult;

// Takes the lock for `state_dir` (none: Failed, nothing logged): the per-user mutex in
// the runtime folder and byte 0 of `agent.lock`, retried every 200 ms for 2 s. A second
// call in a process that holds the lock answers Acquired at once. Failures are logged at
// Warn under `tarvik_desktop_lib::instance_lock` (they reach only a logger installed
// earlier).
InstanceLockResult acquire(const std::optional<std::filesystem::path>& state_dir,
                           const base::Clock* clock = nullptr, base::Sleeper* sleeper = nullptr);

// Why the last failed call failed ("instance lock unavailable (...)"), empty when none did.
std::string last_failure();
// Its reason alone, naming the file or folder and what went wrong ("the lock file
// <path>: <reason>", ...), empty when no call failed or the failure had no such reason.
std::string last_failure_reason();

// Lets go of the lock this process holds (nothing when it holds none), so that a program
// started to replace this one can take it while this one ends.
void release();

}  // namespace instance_lock
