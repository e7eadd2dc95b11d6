// tarvik-inventory: runs the inventory readers on the files of this machine or on given
// files, for development and the whole-program tests. Not shipped. Each subcommand
// registers itself with its usage line; main.cpp dispatches.
#pragma once

#include <string>

#include "tools/subcommands/subcommands.h"

namespace inventory_tool {

using Command = subcommands::Command;
using Registration = subcommands::Registration;

// Prints "usage: tarvik-inventory <name> <usage>" to standard error; returns 2.
int usage_of(const std::string& name);

}  // namespace inventory_tool
