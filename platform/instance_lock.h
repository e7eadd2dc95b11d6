// The single-instance lock of the desktop agent: two halves that must both be held.
//
//   - the per-user "mutex": an owner-only file `<object name>.mutex` in the runtime folder,
//     held with flock(LOCK_EX | LOCK_NB); it keeps out every other agent of the same user;
//   - an exclusive lock of byte 0 of `agent.lock` in the state folder (an open file
//     description lock, F_OFD_SETLK); it keeps out a second agent that sees the same state
//     folder.
//
// Both files are reached through the owner-only rules (no symbolic link on the way, plain
// names below the root, 0600) and opened O_CLOEXEC. A busy lock is tried again every
// `pause_ms` until `deadline_ms` have passed on the monotonic clock, so an agent that is
// just ending has time to let go. The lock is released only by closing the descriptors,
// which the process end does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/clock.h"
#include "platform/unique_fd.h"

namespace platform::instance_lock {

enum class InstanceLockResult { Acquired = 0, AlreadyRunning = 1, Failed = 2 };

inline constexpr std::string_view kLockFileName = "agent.lock";

struct Params {
  std::filesystem::path state_dir;    // holds agent.lock; made owner-only by each attempt
  std::filesystem::path runtime_dir;  // holds the mutex file
  std::string object_name;            // the per-user object name, stem of the mutex file
  const base::Clock* clock = nullptr;  // null: the system clock
  base::Sleeper* sleeper = nullptr;    // null: the real sleeper
  std::int64_t deadline_ms = 2000;
  std::int64_t pause_ms = 200;
};

// Both halves, held while this object lives.
struct HeldLock {
  UniqueFd mutex_fd;
  UniqueFd file_fd;
};

struct Outcome {
  InstanceLockResult result = InstanceLockResult::Failed;
  std::optional<HeldLock> lock;  // set for Acquired
  std::string error;             // set for Failed: "<the file or folder> <path>: <reason>"
  int attempts = 0;
};

// The mutex file's name for a per-user object name.
std::string mutex_file_name(const std::string& object_name);

// Takes both halves, retrying while busy. Failed comes at once on any error that is not
// "held by someone else" (a symbolic link on the way, agent.lock being a folder, ...).
Outcome take(const Params& params);

}  // namespace platform::instance_lock
