// Starting a helper program that the agent waits for without killing it: the elevated
// helper (through pkexec) that rewrites machine-wide files. Unlike the captured runs of
// platform/proc.h, a helper still running at the end of the wait is left alone: it may be
// halfway through a write, or waiting for the user at the authentication dialog.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"

namespace platform::elevation {

struct Waited {
  enum class Kind { exited, still_running, not_started };
  Kind kind = Kind::not_started;
  int code = 0;  // exited: the exit code (128 + the signal for a killed child); not_started: errno
};

// Starts `program` (absolute) with `args` as argv[1..], the agent's environment, stdin
// /dev/null and a process group of its own, and waits for it through a pidfd for at most
// `wait_ms` of `clock`'s monotonic time, in steps of `sleeper`. A child still running at
// the end is reaped later by a thread of its own.
Waited spawn_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args, std::int64_t wait_ms,
                      const base::Clock& clock, base::Sleeper& sleeper);

}  // namespace platform::elevation
