#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>

#include "tools/rdl-probe/probe.h"

namespace rdl_probe {
namespace {

struct Entry {
  std::string usage;
  Command cmd;
};

std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> r;
  return r;
}

int usage() {
  std::fprintf(stderr, "usage: rdl-probe <command> [args...]\ncommands:\n");
  for (const auto& [name, e] : registry()) std::fprintf(stderr, "  %s %s\n", name.c_str(), e.usage.c_str());
  return 2;
}

}  // namespace

Registration::Registration(std::string name, std::string usage, Command cmd) {
  registry()[std::move(name)] = Entry{std::move(usage), std::move(cmd)};
}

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
  if (argc < 2) return rdl_probe::usage();
  auto& reg = rdl_probe::registry();
  auto it = reg.find(argv[1]);
  if (it == reg.end()) return rdl_probe::usage();
  std::vector<std::string> args(argv + 2, argv + argc);
  try {
    return it->second.cmd(args);
  } catch (const std::exception& ex) {
    return rdl_probe::fail(ex.what());
  }
}
