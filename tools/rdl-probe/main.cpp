#include <cstdio>

#include "tools/rdl-probe/probe.h"

namespace rdl_probe {

std::string read_stdin() {
  std::string all;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) all.append(buf, n);
  return all;
}

int fail(std::string_view message) {
  std::fprintf(stderr, "rdl-probe: %.*s\n", static_cast<int>(message.size()), message.data());
  return 2;
}

}  // namespace rdl_probe

int main(int argc, char** argv) {
  return subcommands::dispatch(argc, argv, "rdl-probe", "commands:\n", [](const char* what) { return rdl_probe::fail(what); });
}
