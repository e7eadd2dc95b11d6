// The capture subcommand: `morvenet capture <agent> [--out <dir>] -- <command> [args…]`
// runs a command behind a recording proxy and writes the shape of its traffic.
//
// Not built yet: run_capture says so and ends with the usage code.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <thread>

namespace capture {

// Runs the subcommand with the arguments that follow `capture`; returns the exit code.
int run_capture(std::span<const std::string> args);

// Waits until `worker` has ended: none when it ended normally, else the description of
// the failure that ended it. A plain join here; the worker's own entry catches.
std::optional<std::string> join_thread(std::thread& worker);

}  // namespace capture
