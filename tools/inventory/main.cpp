#include <cstdio>
#include <exception>
#include <map>

#include "tools/inventory/tool.h"

namespace inventory_tool {
namespace {

struct Entry {
  std::string usage;
  Command cmd;
};

std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> r;
  return r;
}

int usage_all() {
  std::fprintf(stderr, "usage: tarvik-inventory <command> [args...]\n");
  for (const auto& [name, e] : registry()) std::fprintf(stderr, "  %s %s\n", name.c_str(), e.usage.c_str());
  return 2;
}

}  // namespace

Registration::Registration(std::string name, std::string usage, Command cmd) {
  registry()[std::move(name)] = Entry{std::move(usage), std::move(cmd)};
}

int usage_of(const std::string& name) {
  const auto it = registry().find(name);
  std::fprintf(stderr, "usage: tarvik-inventory %s %s\n", name.c_str(), it == registry().end() ? "" : it->second.usage.c_str());
  return 2;
}

}  // namespace inventory_tool

int main(int argc, char** argv) {
  auto& reg = inventory_tool::registry();
  if (argc < 2) return inventory_tool::usage_all();
  const auto it = reg.find(argv[1]);
  if (it == reg.end()) return inventory_tool::usage_all();
  try {
    return it->second.cmd(std::vector<std::string>(argv + 2, argv + argc));
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "tarvik-inventory: %s\n", ex.what());
    return 1;
  }
}
