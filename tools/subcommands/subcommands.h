// Named subcommands of the development programs (rdl-probe, tarvik-inventory): each
// subcommand registers itself with its usage line at static initialisation, and main()
// hands argv to dispatch(). One registry per program.
#pragma once

#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace subcommands {

using Command = std::function<int(const std::vector<std::string>& args)>;

struct Entry {
  std::string usage;
  Command cmd;
};

inline std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> r;
  return r;
}

struct Registration {
  Registration(std::string name, std::string usage, Command cmd) {
    registry()[std::move(name)] = Entry{std::move(usage), std::move(cmd)};
  }
};

// Prints "usage: <program> <command> [args...]", then `heading` and one line per
// subcommand, to standard error; returns 2.
inline int usage_all(std::string_view program, std::string_view heading = {}) {
  std::fprintf(stderr, "usage: %.*s <command> [args...]\n%.*s", static_cast<int>(program.size()), program.data(),
               static_cast<int>(heading.size()), heading.data());
  for (const auto& [name, e] : registry()) std::fprintf(stderr, "  %s %s\n", name.c_str(), e.usage.c_str());
  return 2;
}

// Runs the subcommand argv[1] with the arguments after it. A missing or unknown name
// prints the usage (exit 2); an exception that escapes the subcommand goes to `on_error`,
// whose result is the exit code.
inline int dispatch(int argc, char** argv, std::string_view program, std::string_view heading,
                    const std::function<int(const char* what)>& on_error) {
  if (argc < 2) return usage_all(program, heading);
  const auto it = registry().find(argv[1]);
  if (it == registry().end()) return usage_all(program, heading);
  try {
    return it->second.cmd(std::vector<std::string>(argv + 2, argv + argc));
  } catch (const std::exception& ex) {
    return on_error(ex.what());
  }
}

}  // namespace subcommands
