#include <cstdio>

#include "tools/inventory/tool.h"

namespace inventory_tool {

int usage_of(const std::string& name) {
  const auto it = subcommands::registry().find(name);
  std::fprintf(stderr, "usage: tarvik-inventory %s %s\n", name.c_str(),
               it == subcommands::registry().end() ? "" : it->second.usage.c_str());
  return 2;
}

}  // namespace inventory_tool

int main(int argc, char** argv) {
  return subcommands::dispatch(argc, argv, "tarvik-inventory", {}, [](const char* what) {
    std::fprintf(stderr, "tarvik-inventory: %s\n", what);
    return 1;
  });
}
