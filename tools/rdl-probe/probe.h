// rdl-probe: a developer tool that runs one piece of the event pipeline on its input.
// Each subcommand lives in its own cmd_<name>.cpp and registers itself with
// RDL_PROBE_COMMAND; main() dispatches on the first argument.
#pragma once

#include <string>
#include <string_view>

#include "tools/subcommands/subcommands.h"

namespace rdl_probe {

// Runs a subcommand with the arguments after its name; returns the exit code.
using Command = subcommands::Command;
using Registration = subcommands::Registration;

// Reads all of standard input.
std::string read_stdin();

// Prints "rdl-probe: <message>" to standard error and returns 2.
int fail(std::string_view message);

}  // namespace rdl_probe

#define RDL_PROBE_CAT2(a, b) a##b
#define RDL_PROBE_CAT(a, b) RDL_PROBE_CAT2(a, b)
#define RDL_PROBE_COMMAND(name, usage, fn) \
  static ::rdl_probe::Registration RDL_PROBE_CAT(rdl_probe_reg_, __LINE__)(name, usage, fn)
